// UTF-16 <-> UTF-8, the only code page the library converts with.
//
// Valid text converts exactly. An unpaired surrogate is written as U+FFFD
// (EF BF BD), and an invalid UTF-8 sequence reads as U+FFFD, as Windows does;
// with WC_ERR_INVALID_CHARS / MB_ERR_INVALID_CHARS such input fails with
// ERROR_NO_UNICODE_TRANSLATION instead.
#pragma once

#include <string>
#include <string_view>

#include "platform/posix/types.h"

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar);
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);

namespace keslet::posix {

// The stand-in's own conversions (POSIX paths, registry.reg, debug output).
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace keslet::posix
