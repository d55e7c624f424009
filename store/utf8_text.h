// UTF-16 <-> UTF-8 at the boundary to TinyXML, which works on UTF-8 strings
// while the library's texts are UTF-16.
//
// Valid text converts exactly. An unpaired surrogate has no UTF-8 form; it is
// written as U+FFFD, as WideCharToMultiByte does without flags on both targets,
// and invalid UTF-8 reads as U+FFFD likewise. A name holding one therefore
// reads back with U+FFFD in its place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/owners.h"

namespace keslet {

// Nothing only when the text is too long for the Win32 conversion (2 GiB).
std::optional<std::string> WideToUtf8(WideStringView text);
std::optional<WideString> Utf8ToWide(std::string_view text);

// True when `text` is UTF-8 throughout: no stray continuation byte, no
// sequence cut short, no overlong form, surrogate or code point above
// U+10FFFF. False too for a text too long for the Win32 conversion.
bool IsValidUtf8(std::string_view text);

}  // namespace keslet
