#include "platform/posix/wide_stdio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/attribute_mode.h"
#include "platform/posix/created_file_undo.h"
#include "platform/posix/drives.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_object.h"
#include "platform/posix/link_safe_open.h"
#include "platform/posix/pinned_path.h"
#include "platform/posix/path_errors.h"
#include "platform/posix/share_modes.h"
#include "platform/posix/text.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/utf8.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix {
namespace {

constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

// What a mode string asks for.
struct StreamMode {
  char kind = 0;        // 'r', 'w' or 'a'
  bool update = false;  // '+': reads and writes
  bool text = true;     // msvcrt's default translation mode is text
  bool utf8 = false;    // ", ccs=UTF-8"

  bool writes() const { return kind != 'r' || update; }
  DWORD access() const {
    DWORD rights = 0;
    if (kind == 'r' || update) rights |= GENERIC_READ;
    if (writes()) rights |= GENERIC_WRITE;
    return MapGenericFileAccess(rights);
  }
  int openFlags() const {
    // Logs live in a folder that every user may write: a symbolic link that
    // one of them puts there under a log's name must not lead a privileged
    // host's records into another file. (Windows users cannot make such links.)
    int flags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | (update ? O_RDWR : O_WRONLY);
    if (kind != 'r') flags |= O_CREAT;
    if (kind == 'a') flags |= O_APPEND;
    return flags;
  }
  // The mode glibc's stream keeps (it only decides which calls it allows).
  const char* glibcMode() const {
    if (kind == 'a') return update ? "a+" : "a";
    if (kind == 'w') return update ? "w+" : "w";
    return "r+";
  }
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// ", ccs=NAME": only UTF-8 is in the subset.
bool ParseEncoding(std::u16string_view text, StreamMode* mode) {
  text = Trim(text);
  if (text.size() < 3 || !EqualsIgnoringCase(text.substr(0, 3), u"CCS")) return false;
  text = Trim(text.substr(3));
  if (text.empty() || text.front() != u'=') return false;
  if (!EqualsIgnoringCase(Trim(text.substr(1)), u"UTF-8")) return false;
  mode->utf8 = true;
  return true;
}

std::optional<StreamMode> ParseMode(std::u16string_view text) {
  StreamMode mode;
  text = Trim(text);
  if (text.empty() || (text[0] != u'r' && text[0] != u'w' && text[0] != u'a')) return std::nullopt;
  mode.kind = static_cast<char>(text[0]);
  bool sawText = false, sawBinary = false;
  size_t i = 1;
  for (; i < text.size() && text[i] != u','; ++i) {
    switch (text[i]) {
      case u'+': mode.update = true; break;
      case u't': sawText = true; break;
      case u'b': sawBinary = true; break;
      // Commit and caching hints change nothing here.
      case u'c': case u'n': case u'N': case u'S': case u'R': case u' ': break;
      default: return std::nullopt;
    }
  }
  if (sawText && sawBinary) return std::nullopt;
  mode.text = !sawBinary;
  if (i < text.size() && (sawBinary || !ParseEncoding(text.substr(i + 1), &mode))) {
    return std::nullopt;
  }
  return mode;
}

int SharingOf(int shflag) {
  switch (shflag) {
    case _SH_DENYRW: return 0;
    case _SH_DENYWR: return FILE_SHARE_READ;
    case _SH_DENYRD: return FILE_SHARE_WRITE;
    case _SH_DENYNO: return FILE_SHARE_READ | FILE_SHARE_WRITE;
    default: return -1;
  }
}

// msvcrt's _dosmaperr: the errno its file functions give for a Win32 error.
int CrtErrnoFromWin32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_FILENAME_EXCED_RANGE: return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_WRITE_PROTECT:
    case ERROR_NOT_READY:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_NOT_ENOUGH_QUOTA: return ENOMEM;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_BROKEN_PIPE: return EPIPE;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    default: return EINVAL;
  }
}

// Failing opens set both errors, as msvcrt over CreateFileW leaves them.
FILE* FailOpen(DWORD win32Error) {
  SetLastError(win32Error);
  errno = CrtErrnoFromWin32(win32Error);
  return nullptr;
}

FILE* FailOpenForPath(int error, const std::string& path) {
  return FailOpen(Win32ErrorForPath(error, path, ErrnoContext::CreateFile));
}

bool WriteAll(int fd, std::string_view bytes, size_t* written) {
  *written = 0;
  while (*written < bytes.size()) {
    ssize_t n = RetryOnEintr([&] { return ::write(fd, bytes.data() + *written, bytes.size() - *written); });
    if (n < 0) return false;
    *written += static_cast<size_t>(n);
  }
  return true;
}

// The state behind one stream; glibc calls back into it for every transfer.
struct StreamCookie {
  UniqueFd fd;
  ShareRegistration share;
  bool text = true;
};

// Input bytes whose whole translation is among the first `stored` bytes.
size_t ConsumedInput(const char* input, size_t size, size_t stored) {
  size_t consumed = 0, output = 0;
  for (; consumed < size; ++consumed) {
    size_t width = input[consumed] == '\n' ? 2 : 1;
    if (output + width > stored) break;
    output += width;
  }
  return consumed;
}

ssize_t CookieWrite(void* cookie, const char* buffer, size_t size) {
  auto* stream = static_cast<StreamCookie*>(cookie);
  if (!stream->text) {
    size_t written = 0;
    if (WriteAll(stream->fd.get(), std::string_view(buffer, size), &written)) {
      return static_cast<ssize_t>(size);
    }
    return written > 0 ? static_cast<ssize_t>(written) : -1;
  }
  std::string translated;
  try {
    translated.reserve(size + size / 8 + 2);
    for (size_t i = 0; i < size; ++i) {
      if (buffer[i] == '\n') translated.push_back('\r');
      translated.push_back(buffer[i]);
    }
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
  size_t written = 0;
  if (WriteAll(stream->fd.get(), translated, &written)) return static_cast<ssize_t>(size);
  // glibc keeps what was not taken and offers it again; report only the
  // input that reached the file whole.
  size_t consumed = ConsumedInput(buffer, size, written);
  return consumed > 0 ? static_cast<ssize_t>(consumed) : -1;
}

ssize_t CookieRead(void*, char*, size_t) {
  errno = EBADF;
  return -1;
}

int CookieSeek(void* cookie, off64_t* position, int whence) {
  auto* stream = static_cast<StreamCookie*>(cookie);
  off_t result = lseek(stream->fd.get(), static_cast<off_t>(*position), whence);
  if (result < 0) return -1;
  *position = result;
  return 0;
}

int CookieClose(void* cookie) {
  std::unique_ptr<StreamCookie> stream(static_cast<StreamCookie*>(cookie));
  int fd = stream->fd.release();
  int result = ::close(fd);
  // The share entry goes with the stream, whatever close reports.
  stream->share.Release();
  return result == 0 ? 0 : -1;
}

int OpenPath(const PinnedName& place, int flags) {
  return RetryOnEintr([&] {
    return openat(place.directory.get(), place.name.c_str(), flags | O_NOFOLLOW, 0666);
  });
}

// Opens per the mode in the pinned directory, telling whether this call
// created the file: only an existing file's permission bits stand for its
// read-only attribute.
UniqueFd OpenStreamFile(const PinnedName& path, int flags, bool* created) {
  constexpr int kCreateRetries = 16;
  *created = false;
  if (!(flags & O_CREAT)) return UniqueFd(OpenPath(path, flags));
  // Exclusive creation first; the plain open after it can race with a
  // deletion, hence the loop.
  for (int attempt = 0; attempt < kCreateRetries; ++attempt) {
    UniqueFd fd(OpenPath(path, flags | O_EXCL));
    if (fd) {
      *created = true;
      return fd;
    }
    if (errno != EEXIST) return fd;
    fd.reset(OpenPath(path, flags & ~O_CREAT));
    if (fd || errno != ENOENT) return fd;
  }
  return UniqueFd();
}

}  // namespace
}  // namespace keslet::posix

using namespace keslet::posix;

namespace keslet::posix::unguarded {

/***********************************************************************
 *           _wfsopen
 */
FILE* _wfsopen(const WCHAR* filename, const WCHAR* mode, int shflag) {
  if (filename == nullptr || mode == nullptr) return FailOpen(ERROR_INVALID_PARAMETER);
  std::optional<StreamMode> parsed = ParseMode(mode);
  int sharing = SharingOf(shflag);
  // A stream that only reads is not part of the subset (see the header).
  if (!parsed || sharing < 0 || !parsed->writes()) return FailOpen(ERROR_INVALID_PARAMETER);
  if (*filename == 0) return FailOpen(ERROR_PATH_NOT_FOUND);
  std::optional<std::string> path = ToPosixPath(filename);
  if (!path) return FailOpen(GetLastError());

  // The log folder is writable by every user: a link planted on the way to
  // the file, or in its place, is never followed.
  PinnedName place;
  if (int error = PinLastComponent(*path, &place); error != 0) {
    return FailOpen(Win32ErrorOfPin(error));
  }
  bool created = false;
  UniqueFd fd = OpenStreamFile(place, parsed->openFlags(), &created);
  if (!fd) return FailOpenForPath(errno, *path);
  struct stat status {};
  if (fstat(fd.get(), &status) != 0) return FailOpenForPath(errno, *path);
  CreatedFileUndo creation(created, place, status);
  // The read-only attribute keeps writers out even where the permission bits
  // do not (root), as CreateFileW does.
  if (!created && IsGuardedByReadOnly(status.st_mode)) {
    return FailOpen(ERROR_ACCESS_DENIED);
  }
  const bool truncates = parsed->kind == 'w';
  std::optional<ShareRegistration> share =
      AcquireShareAccess(FileIdentity{status.st_dev, status.st_ino}, parsed->access(),
                         static_cast<DWORD>(sharing), truncates ? FILE_WRITE_DATA : 0);
  if (!share) return FailOpen(ERROR_SHARING_VIOLATION);
  // Taken before the file is emptied, which nothing could undo.
  auto cookie = std::unique_ptr<StreamCookie>(new (std::nothrow) StreamCookie);
  if (!cookie) return FailOpen(ERROR_NOT_ENOUGH_MEMORY);
  if (truncates && RetryOnEintr([&] { return ftruncate(fd.get(), 0); }) != 0) {
    return FailOpenForPath(errno, *path);
  }
  off_t size = truncates ? 0 : lseek(fd.get(), 0, SEEK_END);
  if (size < 0) return FailOpenForPath(errno, *path);
  // A stream that updates starts at the beginning, after the mark it wrote.
  if (parsed->kind == 'r') lseek(fd.get(), 0, SEEK_SET);
  if (parsed->utf8 && size == 0) {
    size_t written = 0;
    if (!WriteAll(fd.get(), std::string_view(kUtf8ByteOrderMark, 3), &written)) {
      return FailOpen(Win32ErrorFromErrno(errno, ErrnoContext::Write));
    }
  }

  cookie->fd = std::move(fd);
  cookie->share = std::move(*share);
  cookie->text = parsed->text;
  cookie_io_functions_t functions{CookieRead, CookieWrite, CookieSeek, CookieClose};
  FILE* stream = fopencookie(cookie.get(), parsed->glibcMode(), functions);
  if (stream == nullptr) return FailOpen(ERROR_NOT_ENOUGH_MEMORY);
  cookie.release();  // the stream owns it now; CookieClose frees it
  creation.Keep();
  return stream;
}

/***********************************************************************
 *           _wfopen
 */
FILE* _wfopen(const WCHAR* filename, const WCHAR* mode) {
  return _wfsopen(filename, mode, _SH_DENYNO);
}

/***********************************************************************
 *           fputws
 */
int fputws(const WCHAR* str, FILE* stream) {
  if (str == nullptr || stream == nullptr) {
    errno = EINVAL;
    return EOF;
  }
  const std::string bytes = Utf16ToUtf8(str);
  if (bytes.empty()) return 0;
  return fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() ? 0 : EOF;
}

}  // namespace keslet::posix::unguarded

FILE* _wfsopen(const WCHAR* filename, const WCHAR* mode, int shflag) {
  return WithoutExceptions(FailOpen, unguarded::_wfsopen, filename, mode, shflag);
}

FILE* _wfopen(const WCHAR* filename, const WCHAR* mode) {
  return WithoutExceptions(FailOpen, unguarded::_wfopen, filename, mode);
}

int fputws(const WCHAR* str, FILE* stream) {
  const auto failedWith = [](DWORD error) {
    errno = CrtErrnoFromWin32(error);
    return EOF;
  };
  return WithoutExceptions(failedWith, unguarded::fputws, str, stream);
}

/***********************************************************************
 *           _fseeki64 / _ftelli64
 */
int _fseeki64(FILE* stream, long long offset, int origin) {
  if (stream == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return fseeko(stream, static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}

long long _ftelli64(FILE* stream) {
  if (stream == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<long long>(ftello(stream));
}
