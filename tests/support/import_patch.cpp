/*
 * Finds a function's slot in the import address table of a loaded module and swaps the pointer in
 * it. The search starts at the module handle, which is the image's base address, and goes through
 * the PE headers to the DLL's import descriptor and then to the slot. Nothing is written until
 * both searches succeed, so an import that is not found leaves the module untouched.
 */
#include "tests/support/import_patch.h"

#ifdef _WIN32

#include <cstring>

namespace keslet::testing {
namespace {

template <class T>
T* At(HMODULE module, DWORD rva) {
  return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + rva);
}

const IMAGE_IMPORT_DESCRIPTOR* FindImportedDll(HMODULE module, const char* dll) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  const auto* nt = At<const IMAGE_NT_HEADERS>(module, dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (const auto* entry = At<const IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (_stricmp(At<const char>(module, entry->Name), dll) == 0) return entry;
  }
  return nullptr;
}

// The slot of `function` in the DLL's part of the address table: by name
// where the module keeps the names, else by the address the loader bound.
IMAGE_THUNK_DATA* FindSlot(HMODULE module, const IMAGE_IMPORT_DESCRIPTOR& dll, const char* function) {
  auto* slots = At<IMAGE_THUNK_DATA>(module, dll.FirstThunk);
  // The two tables run in parallel: the name at index i belongs to the address slot at index i.
  if (dll.OriginalFirstThunk != 0) {
    const auto* names = At<const IMAGE_THUNK_DATA>(module, dll.OriginalFirstThunk);
    for (size_t i = 0; names[i].u1.AddressOfData != 0; ++i) {
      // An import by ordinal holds a number here, not the offset of a name, so it must not be
      // followed.
      if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) continue;
      const auto* byName = At<const IMAGE_IMPORT_BY_NAME>(module, DWORD(names[i].u1.AddressOfData));
      if (strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) return &slots[i];
    }
    return nullptr;
  }
  HMODULE loaded = GetModuleHandleA(At<const char>(module, dll.Name));
  FARPROC bound = loaded != nullptr ? GetProcAddress(loaded, function) : nullptr;
  for (size_t i = 0; bound != nullptr && slots[i].u1.Function != 0; ++i) {
    if (slots[i].u1.Function == reinterpret_cast<ULONGLONG>(bound)) return &slots[i];
  }
  return nullptr;
}

}  // namespace

void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement) {
  const IMAGE_IMPORT_DESCRIPTOR* imported = FindImportedDll(module, dll);
  if (imported == nullptr) return nullptr;
  IMAGE_THUNK_DATA* slot = FindSlot(module, *imported, function);
  if (slot == nullptr) return nullptr;
  DWORD protection = 0;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) return nullptr;
  void* previous = reinterpret_cast<void*>(slot->u1.Function);
  slot->u1.Function = reinterpret_cast<ULONGLONG>(replacement);
  // The old protection goes back on. VirtualProtect fails without somewhere to store the previous
  // value, so the variable serves twice.
  VirtualProtect(slot, sizeof *slot, protection, &protection);
  return previous;
}

}  // namespace keslet::testing

#endif
