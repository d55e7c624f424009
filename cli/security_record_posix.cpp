/*
 * Decodes the owner, group, mode and POSIX ACLs of a security record into name and value pairs for
 * display. DescribeSecurityRecord parses the record first, then resolves ids through the account
 * databases of the machine it runs on, so an id shows the name it has here and now. GetfaclText
 * renders each access list using the same lookups.
 */
#include "cli/security_record.h"

#include <grp.h>
#include <pwd.h>

#include <cstdio>
#include <vector>

#include "platform/posix/backup_records.h"

namespace keslet::cli {

namespace records = keslet::posix::backup_records;
namespace {

std::string UserName(uint32_t uid) {
  // The lookup stores the strings of the entry in this buffer, so the name must be copied out
  // before the function returns. An entry too large for it makes the lookup fail, and the number
  // is shown instead.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // The call also returns 0 when no such user exists; only a non-null result tells that a name was
  // found.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

// Works as UserName does. The member list shares the buffer, so a group with very many members may
// show as its number.
std::string GroupName(uint32_t gid) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return std::to_string(gid);
}

// Bits that are not set keep their dash: read and write without execute give "rw-".
std::string Permissions(uint16_t bits) {
  std::string text = "---";
  if (bits & records::kAclRead) text[0] = 'r';
  if (bits & records::kAclWrite) text[1] = 'w';
  if (bits & records::kAclExecute) text[2] = 'x';
  return text;
}

// The entries as getfacl writes them, one a line: "user::rw-",
// "user:alice:r--", "group::r--", "mask::r--", "other::---".
std::string GetfaclText(const std::vector<records::AclEntry>& entries, const char* prefix) {
  std::string text;
  for (const records::AclEntry& entry : entries) {
    std::string line = prefix;
    switch (entry.tag) {
      case records::kAclUserObj: line += "user::"; break;
      case records::kAclUser: line += "user:" + UserName(entry.id) + ":"; break;
      case records::kAclGroupObj: line += "group::"; break;
      case records::kAclGroup: line += "group:" + GroupName(entry.id) + ":"; break;
      case records::kAclMask: line += "mask::"; break;
      case records::kAclOther: line += "other::"; break;
      // A tag outside the known ones is shown by its numbers, so the entry does not vanish from
      // the list.
      default: line += "tag" + std::to_string(entry.tag) + ":" + std::to_string(entry.id) + ":"; break;
    }
    // The break goes before each line but the first, which leaves no empty line at the end.
    if (!text.empty()) text += '\n';
    text += line + Permissions(entry.permissions);
  }
  return text;
}

}  // namespace

// The stand-in's own record: owner, group, mode and the two POSIX ACLs
// (docs/platform.md).
SecurityFacts DescribeSecurityRecord(std::span<const BYTE> contents) {
  SecurityFacts facts;
  std::optional<records::SecurityRecord> record = records::ParseSecurityRecord(contents);
  if (!record) {
    facts.problem = "not a security record of this platform";
    return facts;
  }
  facts.fields.push_back({"owner", UserName(record->owner) + " (" + std::to_string(record->owner) + ")"});
  facts.fields.push_back({"group", GroupName(record->group) + " (" + std::to_string(record->group) + ")"});
  // Room for seven octal digits and the terminator. A mode of 420 prints as "0644", padded to four
  // digits.
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(record->mode));
  facts.fields.push_back({"mode", mode});
  // The tuples hold pointers to the two lists, so neither is copied. The prefix marks default
  // entries, as in "default:user::rw-".
  for (const auto& [value, name, prefix] :
       {std::tuple{&record->accessAcl, "acl", ""}, std::tuple{&record->defaultAcl, "default acl", "default:"}}) {
    if (value->empty()) continue;
    std::optional<std::vector<records::AclEntry>> entries = records::ParseAclValue(*value);
    if (entries) facts.fields.push_back({name, GetfaclText(*entries, prefix)});
  }
  return facts;
}

}  // namespace keslet::cli
