// One name (a path component) between its Windows and its POSIX form.
//
// Every POSIX name has a Windows form that maps back to exactly its bytes,
// and a Windows name that holds none of the characters below maps to its
// UTF-8 as it always has. As Wine does, the characters Windows forbids in
// names stand in the private-use range as U+F000 + the byte:
//
//   - control characters 0x01-0x1F and " * : < > ? \ | become U+F001-U+F01F,
//     U+F022, U+F02A, U+F03A, U+F03C, U+F03E, U+F03F, U+F05C, U+F07C;
//   - each byte that is not part of valid UTF-8 (0x80-0xFF) becomes
//     U+F080-U+F0FF, so that a name in another encoding keeps its bytes;
//   - a name that holds the UTF-8 of one of those private-use characters
//     itself has the three bytes of that character written as U+F0xx each.
//
// Forward, U+F000 + such a byte is that byte; any other private-use
// character is its UTF-8. NUL and '/' have no such form, so no Windows name
// can put a separator or a terminator into a POSIX name, nor make a "." or
// ".." of one. (U+F080-U+F0FF in a run that is valid UTF-8 names the same
// file as the characters of that UTF-8.)
//
// The forbidden characters themselves (control characters, " * < > ? |)
// stay ERROR_INVALID_NAME in a Windows name, as on Windows; ':' is an
// ordinary character there, as it always was for the stand-in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace keslet::posix {

// The POSIX name of a Windows name; nullopt with ERROR_INVALID_NAME for a
// character that Windows refuses in names, or an unpaired surrogate.
std::optional<std::string> PosixNameOf(std::u16string_view windowsName);

// The Windows name of any POSIX name.
std::u16string WindowsNameOf(std::string_view posixName);

// The same private-use form with another set of stood-in ASCII bytes (the
// names of alternate streams stand in ':' alone): `escaped` picks them, and
// every byte that is not part of valid UTF-8, and the UTF-8 of such a
// private-use character itself, are stood in as above.
using EscapedAscii = bool (*)(unsigned char byte);
std::u16string PrivateUseFormOf(std::string_view bytes, EscapedAscii escaped);
// The bytes of such a form; nullopt for an unpaired surrogate. Characters
// that are not escapes are their UTF-8.
std::optional<std::string> BytesOfPrivateUseForm(std::u16string_view form, EscapedAscii escaped);

// What Win32 normalisation leaves of a name: the last component of a path
// loses all its trailing dots and spaces, any other component one trailing
// dot. A name that this changes is reachable only through "\\?\".
std::u16string_view NormalisedName(std::u16string_view name, bool last);

}  // namespace keslet::posix
