// What a file is to Linux, to tell whether a source is as it was and
// whether a restored file is the original: its bytes, owner, group, mode and
// every extended attribute, ACLs included.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>

namespace keslet::testing {

struct FileFacts {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  std::string contents;
  std::map<std::string, std::string> attributes;
  bool operator==(const FileFacts&) const = default;
};

// nullopt when nothing is at `path` (a link is not followed).
std::optional<FileFacts> FactsOf(const std::filesystem::path& path);

void PrintTo(const FileFacts& facts, std::ostream* out);

// The two sources every fault test runs over: `contents` alone, and the
// same with two alternate streams (user.* attributes) and an access ACL
// with named entries.
enum class SourceKind { DataOnly, StreamsAndAcl };
const char* NameOf(SourceKind kind);
void MakeSourceFile(const std::filesystem::path& path, SourceKind kind, const std::string& contents);

// chattr +i / -i: an immutable file cannot be deleted, even by root. False
// when the file system cannot say (then skip).
bool SetImmutable(const std::filesystem::path& path, bool immutable);

}  // namespace keslet::testing
