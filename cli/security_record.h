// The security stream of an entry's non-data block in words: owner and group
// by name, the mode and the access lists. What the stream holds differs by
// target (a Windows security descriptor, or the Linux stand-in's own record),
// so one file per target decodes it.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/owners.h"

namespace keslet::cli {

struct SecurityFacts {
  // Name and value, in the order to show them ("owner", "alice (1000)").
  std::vector<std::pair<std::string, std::string>> fields;
  // Empty when the record was understood.
  std::string problem;
};

SecurityFacts DescribeSecurityRecord(std::span<const BYTE> contents);

}  // namespace keslet::cli
