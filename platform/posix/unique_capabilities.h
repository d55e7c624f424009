// An owned libcap capability state (cap_get_proc, cap_init), freed once when
// its owner goes.
#pragma once

#include <sys/capability.h>

#include <memory>
#include <type_traits>

namespace keslet::posix {

struct CapabilitiesFree {
  void operator()(cap_t caps) const { cap_free(caps); }
};
using UniqueCapabilities = std::unique_ptr<std::remove_pointer_t<cap_t>, CapabilitiesFree>;

}  // namespace keslet::posix
