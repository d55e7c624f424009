// The data file as the restore reads it: any bytes as an entry's data file,
// under a descriptor that is valid, and KesletDecryptAndRestore run on it to
// the end, as a host calls it. The first bytes of the input choose what the
// descriptor says (its digests those of the data file, or wrong; the size;
// attributes and times; a security record in the non-data block) and how the
// restore is asked (keeping the entry, overwriting, another directory);
// the rest is the data file.
//
// Whatever the data file holds, the restore returns a result code, leaves
// no handle, descriptor, registry key or impersonation behind, and writes
// nothing but the target in the destination folder; on every failure the
// entry's two files are as they were and no target is left. The data file
// is also read here record by record, whole records at a time instead of
// through the transfer buffer: a restore never succeeds against digests
// that differ from the data file's, never finds the data file's own digests
// wrong, and a file it restores from whole records holds the contents of the
// last data record.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "keslet.h"
#include "platform/byte_order.h"
#include "platform/posix/backup_records.h"
#include "platform/posix/handles.h"
#include "platform/posix/own_identity.h"
#include "platform/posix/registry.h"
#include "store/base64.h"
#include "store/byte_scrambler.h"
#include "store/digest_text.h"
#include "store/md5.h"
#include "store/quarantine_entry.h"
#include "store/record_pass.h"
#include "store/stream_header.h"

using keslet::WideString;
using keslet::fuzzing::FuzzMachine;
using keslet::fuzzing::Require;
using keslet::fuzzing::WindowsPathOf;
namespace fs = std::filesystem;

namespace {

// The input's first bytes; what is missing of them counts as zero.
struct Options {
  enum Digests { kBothOwn, kOriginalWrong, kStoredWrong, kBothWrong };
  Digests digests = kBothOwn;
  bool keepEntry = false;
  bool otherDirectory = false;  // szDestPath given, not the recorded directory
  bool overwrite = false;
  bool securityRecord = false;  // the non-data block holds a security record
  bool presentSize = false;     // size: the first data record's bytes present, not its Size
  DWORD attr = 0;
  LONGLONG crt = 0, lat = 0, lwt = 0;
};
constexpr size_t kOptionBytes = 2 + 3 * 8;

Options OptionsOf(std::span<const uint8_t> input) {
  uint8_t head[kOptionBytes] = {};
  std::copy_n(input.begin(), std::min(input.size(), kOptionBytes), head);
  Options options;
  options.digests = static_cast<Options::Digests>(head[0] & 3);
  options.keepEntry = head[0] & 0x04;
  options.otherDirectory = head[0] & 0x08;
  options.overwrite = head[0] & 0x10;
  options.securityRecord = head[0] & 0x20;
  options.presentSize = head[0] & 0x40;
  options.attr = head[1];
  options.crt = static_cast<LONGLONG>(keslet::LoadLittleEndian64(head + 2));
  options.lat = static_cast<LONGLONG>(keslet::LoadLittleEndian64(head + 10));
  options.lwt = static_cast<LONGLONG>(keslet::LoadLittleEndian64(head + 18));
  return options;
}

// The data file read record by record, each record whole: its digest lists
// as the restore must find them, and what a restore of it must write.
struct DataFileModel {
  std::string hash, qhash;
  bool damaged = false;   // a header cut short, a negative Size, a name that cannot fit
  bool cutShort = false;  // a record holds fewer bytes than its header says
  bool hasData = false;   // a BACKUP_DATA record exists
  LONGLONG firstDataSize = 0, firstDataPresent = 0;
  std::string lastData;  // the contents of the last BACKUP_DATA record, unscrambled
};

std::string DigestOf(std::span<const BYTE> bytes) {
  keslet::Md5 md5;
  md5.Start();
  md5.Add(bytes);
  return std::string(keslet::MakeDigestText(md5.Finish()).view());
}

std::string Joined(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());  // bytes compared unsigned, as the digest list does
  std::string joined;
  for (const std::string& text : texts) joined += text;
  return joined;
}

DataFileModel ModelOf(std::span<const BYTE> file) {
  DataFileModel model;
  std::vector<std::string> original, stored;
  size_t at = 0;
  while (at < file.size()) {
    if (file.size() - at < keslet::kStreamHeaderSize) {
      model.damaged = true;
      break;
    }
    const keslet::StreamHeader header =
        keslet::StreamHeader::Parse(keslet::StreamHeaderBytes(file.data() + at, keslet::kStreamHeaderSize));
    if (header.Size < 0 || header.dwStreamNameSize > keslet::kTransferBufferSize - keslet::kStreamHeaderSize) {
      model.damaged = true;
      break;
    }
    const size_t nameStart = at + keslet::kStreamHeaderSize;
    const size_t nameEnd = nameStart + std::min<size_t>(header.dwStreamNameSize, file.size() - nameStart);
    const size_t present = static_cast<size_t>(std::min<uint64_t>(uint64_t(header.Size), file.size() - nameEnd));
    const size_t end = nameEnd + present;
    if (nameEnd - nameStart < header.dwStreamNameSize || present < uint64_t(header.Size)) model.cutShort = true;

    const std::span<const BYTE> record = file.subspan(at, end - at);
    std::vector<BYTE> clear(record.begin(), record.end());
    keslet::ByteScrambler scrambler;
    scrambler.Inverse(std::span<BYTE>(clear).subspan(nameEnd - at));
    stored.push_back(DigestOf(record));
    original.push_back(DigestOf(clear));
    if (header.dwStreamId == BACKUP_DATA) {
      if (!model.hasData) {
        model.firstDataSize = header.Size;
        model.firstDataPresent = static_cast<LONGLONG>(present);
      }
      model.hasData = true;
      model.lastData.assign(clear.begin() + static_cast<ptrdiff_t>(nameEnd - at), clear.end());
    }
    at = end;
  }
  model.hash = Joined(std::move(original));
  model.qhash = Joined(std::move(stored));
  return model;
}

// A text that differs from `text`: its first character changed, or one
// digest where there was none.
std::string Wrong(std::string text) {
  if (text.empty()) return std::string(keslet::kDigestTextLength, '0');
  text[0] = text[0] == '0' ? '1' : '0';
  return text;
}

WideString Widened(const std::string& ascii) { return WideString(ascii.begin(), ascii.end()); }

// The non-data block of a file of this process's own: a security record
// of its owner and group and mode 0600.
std::string SecurityBlockText() {
  keslet::posix::backup_records::SecurityRecord record;
  record.owner = getuid();
  record.group = getgid();
  record.mode = 0600;
  const std::vector<uint8_t> contents = keslet::posix::backup_records::BuildSecurityRecord(record);
  std::vector<BYTE> block(keslet::kStreamHeaderSize);
  keslet::StoreLittleEndian32(BACKUP_SECURITY_DATA, &block[0]);
  keslet::StoreLittleEndian32(STREAM_CONTAINS_SECURITY, &block[4]);
  keslet::StoreLittleEndian64(contents.size(), &block[8]);
  keslet::StoreLittleEndian32(0, &block[16]);
  block.insert(block.end(), contents.begin(), contents.end());
  std::string text(2 * block.size() + 4, '\0');
  keslet::CBase64 codec;
  text.resize(size_t(codec.Encode(block.data(), int(block.size()), text.data())));
  return text;
}

// What lies below a folder, by relative path: type, mode, owner and size.
using Tree = std::map<std::string, std::string>;

std::string FactsOf(const fs::path& path) {
  struct stat st = {};
  if (lstat(path.c_str(), &st) != 0) return "gone";
  return std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_gid) + " " +
         std::to_string(S_ISDIR(st.st_mode) ? 0 : st.st_size);
}

Tree TreeOf(const fs::path& root) {
  Tree tree;
  tree["."] = FactsOf(root);
  const size_t rootLength = root.string().size() + 1;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    tree[it->path().string().substr(rootLength)] = FactsOf(it->path());
  return tree;
}

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ContentsOf(const fs::path& path) {
  std::string bytes;
  FILE* file = fopen(path.c_str(), "rb");
  Require(file != nullptr, "the fuzz machine can read back its files");
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  fclose(file);
  return bytes;
}

size_t OpenDescriptorCount() {
  size_t count = 0;
  DIR* directory = opendir("/proc/self/fd");
  Require(directory != nullptr, "the process's descriptors can be listed");
  while (readdir(directory) != nullptr) ++count;
  closedir(directory);
  return count;
}

struct OpenResources {
  size_t handles, descriptors, keys;
  bool operator==(const OpenResources&) const = default;
};
OpenResources Open() {
  return OpenResources{keslet::posix::OpenHandleCount(), OpenDescriptorCount(),
                       keslet::posix::OpenRegistryKeyCount()};
}

bool IsRestoreResult(ResultCode result) {
  switch (result) {
    case KESLET_ERROR_SUCCESS:
    case KESLET_ERROR_NOT_ENOUGH_SPACE:
    case KESLET_ERROR_CANNOT_WRITE_DESTINATION:
    case KESLET_ERROR_CANNOT_SAVE_XML:
    case KESLET_ERROR_CANNOT_READ_SOURCE:
    case KESLET_ERROR_CRYPTED_MD5_MISMATCH:
    case KESLET_ERROR_FILE_SIZE_MISMATCH:
    case KESLET_ERROR_ORIGINAL_MD5_MISMATCH: return true;
    default: return false;
  }
}

// The machine of this target: a quarantine folder in the registry, the
// library initialised once as a host does, the folder the record names and
// another destination.
struct RestoreMachine {
  fs::path root, quarantine, home, elsewhere;
  fs::path descriptor, dataFile;
  WideString descriptorPath, homePath, elsewherePath;
  Tree rest;  // the machine outside the two destinations and the quarantine folder

  RestoreMachine() {
    const FuzzMachine& machine = FuzzMachine::Get();
    root = machine.root();
    quarantine = machine.Below("quarantine");
    home = machine.Below("home");
    elsewhere = machine.Below("elsewhere");
    for (const fs::path& folder : {quarantine, home, elsewhere}) fs::create_directory(folder);
    std::string escaped;
    for (WCHAR c : WindowsPathOf(quarantine.string())) {
      if (c == u'\\') escaped += '\\';
      escaped += static_cast<char>(c);
    }
    machine.WriteRegistry(
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Corvane Quarantine]\r\n"
        "\"QuarantineFolder\"=\"" + escaped + "\"\r\n");
    Require(KesletInit(1) == KESLET_ERROR_SUCCESS, "the library initialises on the fuzz machine");
    descriptor = quarantine / "ZRQF_1_0.xml";
    dataFile = quarantine / "ZRQF_1_0.zrq";
    descriptorPath = WindowsPathOf(descriptor.string());
    homePath = WindowsPathOf(home.string()) + u"\\";
    elsewherePath = WindowsPathOf(elsewhere.string());
  }

  Tree Rest() const {
    Tree tree = TreeOf(root);
    for (auto it = tree.begin(); it != tree.end();) {
      const std::string& name = it->first;
      const bool inside = [&] {
        for (const char* folder : {"quarantine", "home", "elsewhere"}) {
          if (name.starts_with(std::string(folder) + "/")) return true;
        }
        return false;
      }();
      it = inside ? tree.erase(it) : std::next(it);
    }
    return tree;
  }

  void Clear() const {
    for (const fs::path& folder : {quarantine, home, elsewhere}) {
      for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RestoreMachine machine;
  const std::span<const uint8_t> input(data, size);
  const Options options = OptionsOf(input);
  const std::span<const BYTE> dataFile = input.subspan(std::min(size, kOptionBytes));
  const DataFileModel model = ModelOf(dataFile);

  keslet::EntryInfo info;
  info.name = u"restored.bin";
  info.path = machine.homePath;
  info.attr = options.attr;
  info.crt = options.crt;
  info.lat = options.lat;
  info.lwt = options.lwt;
  info.dtime = 1300000000;
  static const std::string securityBlock = SecurityBlockText();
  info.sec_str = options.securityRecord ? securityBlock : std::string();
  info.size = options.presentSize ? model.firstDataPresent : model.firstDataSize;
  const bool originalOwn = options.digests == Options::kBothOwn || options.digests == Options::kStoredWrong;
  const bool storedOwn = options.digests == Options::kBothOwn || options.digests == Options::kOriginalWrong;
  info.hash = Widened(originalOwn ? model.hash : Wrong(model.hash));
  info.qhash = Widened(storedOwn ? model.qhash : Wrong(model.qhash));
  const std::u16string_view qname = u"ZRQF_1_0.zrq";
  std::copy(qname.begin(), qname.end(), info.qname.begin());
  info.dflags = 2;
  keslet::QuarantineEntry entry;
  entry.AssignSingleFile(info);
  Require(entry.SaveDescriptor(machine.descriptorPath.c_str()), "the fuzz machine can write a descriptor");
  keslet::fuzzing::WriteFile(machine.dataFile.string(), dataFile.data(), dataFile.size());
  const std::string descriptorBytes = ContentsOf(machine.descriptor);
  if (machine.rest.empty()) machine.rest = machine.Rest();

  const OpenResources before = Open();
  const ResultCode result =
      KesletDecryptAndRestore(machine.descriptorPath.c_str(), u"restored.bin", machine.homePath.c_str(),
                              options.otherDirectory ? machine.elsewherePath.c_str() : nullptr,
                              options.keepEntry, options.overwrite);

  Require(IsRestoreResult(result), "the restore returns one of its result codes");
  Require(Open() == before, "the restore leaves no handle, descriptor or registry key open");
  Require(!keslet::posix::ThreadImpersonatesAnotherUser(), "the restore ends as the host");
  Require(machine.Rest() == machine.rest, "nothing changes outside the destination and the quarantine folder");

  const fs::path& destination = options.otherDirectory ? machine.elsewhere : machine.home;
  const fs::path& other = options.otherDirectory ? machine.home : machine.elsewhere;
  Require(fs::is_empty(other), "nothing is written into the directory that is not the destination");
  const bool entryGone = result == KESLET_ERROR_SUCCESS && !options.keepEntry;
  if (entryGone) {
    Require(fs::is_empty(machine.quarantine), "a restored entry of one file leaves the quarantine folder");
  } else {
    Require(NamesIn(machine.quarantine) == std::vector<std::string>{"ZRQF_1_0.xml", "ZRQF_1_0.zrq"},
            "the entry's two files stay, and nothing beside them");
    Require(ContentsOf(machine.descriptor) == descriptorBytes, "the descriptor stays as it was");
    Require(ContentsOf(machine.dataFile) == std::string(dataFile.begin(), dataFile.end()),
            "the data file stays as it was");
  }

  if (result != KESLET_ERROR_SUCCESS) {
    Require(fs::is_empty(destination), "a failed restore leaves no target");
    Require(!(options.digests == Options::kBothOwn && !model.damaged &&
              (result == KESLET_ERROR_ORIGINAL_MD5_MISMATCH || result == KESLET_ERROR_CRYPTED_MD5_MISMATCH)),
            "the restore finds the data file's own digests");
  } else {
    Require(options.digests == Options::kBothOwn, "a restore never succeeds against wrong digests");
    Require(NamesIn(destination) == std::vector<std::string>{"restored.bin"},
            "a restore leaves the target alone in its destination");
    const fs::path target = destination / "restored.bin";
    Require(fs::is_regular_file(fs::symlink_status(target)), "the target is a file");
    const std::string restored = ContentsOf(target);
    Require(restored.size() == uint64_t(info.size), "the target has the recorded size");
    if (!model.cutShort) Require(restored == model.lastData, "the target holds the last data record");
  }

  machine.Clear();
  return 0;
}
