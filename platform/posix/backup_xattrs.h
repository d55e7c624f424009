// Extended attributes of an open file, as the backup calls read and write
// them: always through the descriptor (the right to them follows the
// handle, and no path can be swapped underneath), interrupted calls retried,
// and a list or value that grew between the size query and the read asked
// for again rather than reported as an error.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace keslet::posix {

inline constexpr char kAccessAclAttribute[] = "system.posix_acl_access";
inline constexpr char kDefaultAclAttribute[] = "system.posix_acl_default";
inline constexpr char kFileCapabilityAttribute[] = "security.capability";

// The names of the file's attributes that the caller may see. A file system
// without extended attributes has none. 0 or the errno of the failure.
int ListAttributes(int fd, std::vector<std::string>* names);

// The whole value of attribute `name`. ENODATA when the file has no such
// attribute; ENOTSUP when its file system has no such kind of attribute.
int ReadAttribute(int fd, const std::string& name, std::vector<uint8_t>* value);

// Creates or replaces attribute `name`. 0 or errno.
int WriteAttribute(int fd, const std::string& name, std::span<const uint8_t> value);

// Removes attribute `name`; an attribute that is not there (or that the file
// system cannot have) is no error.
int RemoveAttribute(int fd, const std::string& name);

}  // namespace keslet::posix
