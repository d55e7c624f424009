// The trace of a file of the quarantine that is not trusted
// (store/trusted_file.h): it names the file and what is wrong, as ssh does
// for a key it will not use.
#pragma once

#include "platform/owners.h"
#include "store/trusted_file.h"

namespace keslet {

// Traces "[KESLET] refused: " and DescribeTrust(path, verdict) on TraceLog,
// and `more` after it on the same line when given. Never fails: without
// memory for the text, nothing is traced.
void TraceDistrust(WideStringView path, const TrustVerdict& verdict, const WCHAR* more = nullptr) noexcept;

}  // namespace keslet
