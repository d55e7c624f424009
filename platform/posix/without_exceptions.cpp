/*
 * Turns the exception in flight into a Win32 error code by rethrowing it and letting the order of
 * the handlers choose.
 */
#include "platform/posix/without_exceptions.h"

#include <new>
#include <stdexcept>
#include <system_error>

namespace keslet::posix {

DWORD Win32ErrorOfCurrentException() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::length_error&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::system_error& failure) {
    const std::error_code& code = failure.code();
    const bool isErrno =
        code.category() == std::generic_category() || code.category() == std::system_category();
    const DWORD error = isErrno ? Win32ErrorFromErrno(code.value()) : ERROR_INTERNAL_ERROR;
    // A call that threw must not report ERROR_SUCCESS, so an errno that maps to it becomes
    // ERROR_INTERNAL_ERROR.
    return error != ERROR_SUCCESS ? error : ERROR_INTERNAL_ERROR;
  } catch (...) {
    return ERROR_INTERNAL_ERROR;
  }
}

}  // namespace keslet::posix
