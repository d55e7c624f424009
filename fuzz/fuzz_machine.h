// What every fuzz target shares: a machine of its own (a temporary prefix
// with the registry.reg the target writes, and a scratch directory), made on
// the first call and removed when the process exits, and the checks that stop
// a run when a property does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/owners.h"

namespace keslet::fuzzing {

class FuzzMachine {
 public:
  // The one machine of this process; KESLET_PREFIX names its prefix.
  static FuzzMachine& Get();

  // A fresh directory that holds the prefix and whatever the target creates.
  const std::string& root() const { return m_root; }
  std::string Below(std::string_view relative) const;

  // Replaces the prefix's registry.reg.
  void WriteRegistry(std::string_view text) const;

 private:
  FuzzMachine();
  std::string m_root;
};

// The Windows path of an absolute POSIX path, through Z: (which is /).
WideString WindowsPathOf(std::string_view posixPath);

void WriteFile(const std::string& path, const void* data, size_t size);

// Stops the run with a message when `holds` is false: libFuzzer keeps the
// input that did it.
void Require(bool holds, const char* what);

}  // namespace keslet::fuzzing
