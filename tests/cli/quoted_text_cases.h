// Texts as a hostile name could hold them, and how the program shows each:
// the table of the quoting test, and of the test that reads each form back
// through bash.
#pragma once

#include <string_view>

namespace keslet::testing {

struct QuotingCase {
  const char* what;
  // A view with its own length, so that a text can hold a NUL: "a\0b"sv has three bytes, where a
  // plain literal would end after the first.
  std::string_view text;
  std::string_view shown;
};

using namespace std::string_view_literals;

// The cases cover four forms: bare, single quotes, double quotes for a lone apostrophe, and $'...'
// as soon as a control character or a byte outside valid UTF-8 occurs. Octal escapes have three
// digits, so that a digit after them stays text: the bytes C2 9B before "31m" show as \302\23331m.
// A hash or tilde needs quotes only at the start of a text.
inline constexpr QuotingCase kQuotingCases[] = {
    {"a plain name", "report.doc", "report.doc"},
    {"a path of safe characters", "/srv/d/a-b_c,d+e%f@g:h]i{j~k#l", "/srv/d/a-b_c,d+e%f@g:h]i{j~k#l"},
    {"nothing", "", "''"},
    {"a space", "my report.doc", "'my report.doc'"},
    {"a shell expansion", "$(id>PWNED)", "'$(id>PWNED)'"},
    {"backticks", "`id`", "'`id`'"},
    {"a glob", "*.exe", "'*.exe'"},
    {"a leading tilde", "~root", "'~root'"},
    {"a leading hash", "#x", "'#x'"},
    {"an equals sign", "a=b", "'a=b'"},
    {"a brace alone", "{", "'{'"},
    {"a single quote", "it's", "\"it's\""},
    {"a single quote among specials", "it's $HOME", "'it'\\''s $HOME'"},
    {"a tab", "a\tb", "$'a\\tb'"},
    {"a newline", "x\n$(id>PWNED)", "$'x\\n$(id>PWNED)'"},
    {"an escape", "\x1b[31mred", "$'\\033[31mred'"},
    {"an OSC title", "\x1b]0;x\a", "$'\\033]0;x\\a'"},
    {"a CSI that moves the cursor", "a\x1b[2Ab", "$'a\\033[2Ab'"},
    {"DEL", "a\x7f", "$'a\\177'"},
    {"a C1 control in UTF-8", "a\xc2\x9b" "31m", "$'a\\302\\23331m'"},
    {"bytes that are not UTF-8", "a\xff\xfe.bin", "$'a\\377\\376.bin'"},
    {"a sequence cut short", "a\xe2\x82", "$'a\\342\\202'"},
    {"an encoded surrogate", "\xed\xa0\x80", "$'\\355\\240\\200'"},
    {"a quote and a backslash among escapes", "it's\\\n", "$'it\\'s\\\\\\n'"},
    {"a NUL", "a\0b"sv, "$'a\\000b'"},
    {"UTF-8 kept as it is", "r\xc3\xa9sum\xc3\xa9 \xe6\x96\x87.txt", "'r\xc3\xa9sum\xc3\xa9 \xe6\x96\x87.txt'"},
    {"UTF-8 alone", "\xe6\x96\x87\xf0\x9f\x98\x80", "\xe6\x96\x87\xf0\x9f\x98\x80"},
};

}  // namespace keslet::testing
