# Warning and sanitizer settings shared by every target of the tree.
# Third-party sources (TinyXML, GoogleTest) are compiled without them.

add_library(keslet_warnings INTERFACE)
target_compile_options(keslet_warnings INTERFACE -Wall -Wextra)
if(KESLET_WERROR)
  target_compile_options(keslet_warnings INTERFACE -Werror)
endif()

# The fuzz build instruments everything for libFuzzer's coverage, and always
# with ASan and UBSan, which turn a bad read or an undefined operation into a
# crash that the fuzzer keeps.
if(KESLET_FUZZ)
  if(WIN32 OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KESLET_FUZZ needs clang on Linux (scripts/fuzz.sh)")
  endif()
  set(KESLET_SANITIZE "address,undefined" CACHE STRING "" FORCE)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(KESLET_SANITIZE AND NOT WIN32)
  add_compile_options(-fsanitize=${KESLET_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KESLET_SANITIZE})
endif()

if(WIN32)
  # The library speaks UTF-16 Win32 everywhere; msvcrt's printf family keeps the
  # Windows rule that %s in a wide format is a wide string.
  add_compile_definitions(UNICODE _UNICODE __USE_MINGW_ANSI_STDIO=0 _WIN32_WINNT=0x0601)
endif()
