#include "cli/security_record.h"

namespace keslet::cli {

SecurityFacts DescribeSecurityRecord(std::span<const BYTE> contents) {
  SecurityFacts facts;
  facts.problem = "the record's " + std::to_string(contents.size()) +
                  " bytes are not decoded by this build";
  return facts;
}

}  // namespace keslet::cli
