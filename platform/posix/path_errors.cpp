/*
 * Refines the errno of a failed path call into a Win32 error: the lexical parent is looked up with
 * stat, and every other error goes to the general errno table.
 */
#include "platform/posix/path_errors.h"

#include <sys/stat.h>

#include <string>

namespace keslet::posix {
namespace {

// True when the directory that would hold `posixPath` exists.
bool ParentDirectoryExists(std::string_view posixPath) {
  while (posixPath.size() > 1 && posixPath.back() == '/') posixPath.remove_suffix(1);
  // With "/a/b/" the trailing slash is already gone, so "/a" is checked; "/x" keeps its slash and
  // checks "/".
  size_t slash = posixPath.rfind('/');
  if (slash == std::string_view::npos) return true;  // the working directory
  std::string parent(posixPath.substr(0, slash == 0 ? 1 : slash));
  struct stat status;
  return stat(parent.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

DWORD Win32ErrorForPath(int error, std::string_view posixPath, ErrnoContext context) {
  if (error == ENOENT && !ParentDirectoryExists(posixPath)) return ERROR_PATH_NOT_FOUND;
  return Win32ErrorFromErrno(error, context);
}

BOOL FailForPath(int error, std::string_view posixPath, ErrnoContext context) {
  return Fail(Win32ErrorForPath(error, posixPath, context));
}

}  // namespace keslet::posix
