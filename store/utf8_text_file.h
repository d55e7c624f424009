// Reading a UTF-8 text file, as the C run-time's "rt, ccs=UTF-8" mode hands
// it to a parser.
#pragma once

#include <cstddef>
#include <string>

#include "platform/owners.h"

namespace keslet {

// The whole text of `file` (opened for reading), from where its file pointer
// stands: a leading UTF-8 byte-order mark dropped (a file without one is
// taken as UTF-8 all the same), CR LF pairs and lone CRs turned into LF. The
// file is read through one 64 KiB buffer. False when it cannot be read, or
// holds more than `maxBytes` bytes, which is found out after reading at most
// that much, so a huge file costs bounded memory.
bool ReadUtf8Text(HANDLE file, size_t maxBytes, std::string& text);

}  // namespace keslet
