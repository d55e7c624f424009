/*
 * Stores registry keys as a tree of numbered entries and resolves a path by walking it one
 * component at a time. Each step looks up the parent's index together with a component name in
 * m_subkeys, and values hang off the final index in m_values. Names are compared exactly, so
 * callers fold paths and names with the two Fold functions before they add or look up anything.
 */
#include "platform/posix/registry_hive.h"

namespace keslet::posix {
namespace {

WCHAR FoldCharacter(WCHAR c) {
  if (c >= u'a' && c <= u'z') return static_cast<WCHAR>(c - 0x20);
  if (c < 0x80) return c;
  // In these ranges lower and upper case lie 0x20 apart, so 0xE9 becomes 0xC9. The division sign
  // 0xF7 has no case, and final sigma 0x3C2 would land on the unassigned 0x3A2, so both are left
  // out.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) ||
      (c >= 0x430 && c <= 0x44F)) {
    return static_cast<WCHAR>(c - 0x20);
  }
  if (c == 0xFF) return 0x178;
  if (c == 0x3C2) return 0x3A3;  // final sigma
  if (c >= 0x450 && c <= 0x45F) return static_cast<WCHAR>(c - 0x50);
  return c;
}

// Calls visit(component) for each non-empty component of a backslash path,
// until it returns false; false then.
template <class Visit>
bool ForEachComponent(std::u16string_view path, Visit visit) {
  size_t start = 0;
  // After a trailing backslash start equals the size; that pass sees an empty component, skips it
  // and ends the loop.
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start && !visit(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::u16string FoldRegistryName(std::u16string_view name) {
  std::u16string folded(name);
  for (WCHAR& c : folded) c = FoldCharacter(c);
  return folded;
}

std::u16string FoldRegistryPath(std::u16string_view path) {
  std::u16string folded;
  ForEachComponent(path, [&](std::u16string_view component) {
    if (!folded.empty()) folded += u'\\';
    folded += FoldRegistryName(component);
    return true;
  });
  return folded;
}

size_t RegistryHive::SubkeyHash::operator()(const SubkeyName& key) const noexcept {
  // splitmix64's finaliser spreads the parent's index over every bit.
  uint64_t parent = key.parent + 0x9E3779B97F4A7C15u;
  parent = (parent ^ (parent >> 30)) * 0xBF58476D1CE4E5B9u;
  parent = (parent ^ (parent >> 27)) * 0x94D049BB133111EBu;
  parent ^= parent >> 31;
  return std::hash<std::u16string_view>{}(key.name) ^ static_cast<size_t>(parent);
}

RegistryHive::KeyIndex RegistryHive::FindKey(std::u16string_view path) const {
  KeyIndex key = kRoot;
  bool found = ForEachComponent(path, [&](std::u16string_view component) {
    auto subkey = m_subkeys.find(SubkeyName{key, component});
    if (subkey == m_subkeys.end()) return false;
    key = subkey->second;
    return true;
  });
  return found ? key : kNoKey;
}

bool RegistryHive::HasKey(std::u16string_view path) const { return FindKey(path) != kNoKey; }

const RegistryValue* RegistryHive::FindValue(std::u16string_view path, std::u16string_view name) const {
  // An unresolved path gives kNoKey, an index AddKey never hands out, so this lookup misses.
  auto values = m_values.find(FindKey(path));
  if (values == m_values.end()) return nullptr;
  auto value = values->second.find(name);
  return value == values->second.end() ? nullptr : &value->second;
}

RegistryHive::KeyIndex RegistryHive::AddKey(std::u16string_view path) {
  KeyIndex key = kRoot;
  ForEachComponent(path, [&](std::u16string_view component) {
    auto subkey = m_subkeys.find(SubkeyName{key, component});
    if (subkey == m_subkeys.end()) {
      // The entry owns a copy of the name because the view only borrows the caller's path.
      // Numbering starts at 1, as the root is 0 and has no entry here.
      subkey = m_subkeys.emplace(Subkey{key, std::u16string(component)}, m_keyCount++).first;
    }
    key = subkey->second;
    return true;
  });
  return key;
}

void RegistryHive::SetValue(KeyIndex key, std::u16string name, RegistryValue value) {
  m_values[key].insert_or_assign(std::move(name), std::move(value));
}

}  // namespace keslet::posix
