// Where an operation meets its export: nothing thrown inside it crosses the
// library boundary. What can be thrown there is a shortage of memory (or of
// room in a container), which the operations report as a lack of space.
#pragma once

#include <new>
#include <stdexcept>

#include "keslet.h"

namespace keslet {

// `call.Run()`, or, when it throws, `call.Abandon(code)` with
// KESLET_ERROR_NOT_ENOUGH_SPACE for a shortage of memory and
// KESLET_ERROR_CANNOT_WRITE_DESTINATION for anything else. Abandon cleans up
// what the call made and must not throw.
template <class Call>
ResultCode RunWithoutExceptions(Call& call) noexcept {
  try {
    return call.Run();
  } catch (const std::bad_alloc&) {
    return call.Abandon(KESLET_ERROR_NOT_ENOUGH_SPACE);
  } catch (const std::length_error&) {
    return call.Abandon(KESLET_ERROR_NOT_ENOUGH_SPACE);
  } catch (...) {
    return call.Abandon(KESLET_ERROR_CANNOT_WRITE_DESTINATION);
  }
}

}  // namespace keslet
