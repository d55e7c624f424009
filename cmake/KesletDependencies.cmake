# Third-party pieces, all from Debian's packages.

# TinyXML with TIXML_USE_STL. Linux links Debian's libtinyxml; the Windows build
# compiles the same Debian-patched sources (fetched by scripts/fetch-tinyxml.sh),
# and so does the sanitized Linux build, so that a read past a buffer inside the
# parser fails the tests instead of going unseen in an uninstrumented library.
if(WIN32 OR KESLET_SANITIZE)
  set(KESLET_TINYXML_SOURCE_DIR "${CMAKE_SOURCE_DIR}/.deps/tinyxml" CACHE PATH
      "Debian-patched TinyXML sources for the Windows and the sanitized builds")
  if(NOT EXISTS "${KESLET_TINYXML_SOURCE_DIR}/tinyxml.cpp")
    message(FATAL_ERROR "TinyXML sources not found in ${KESLET_TINYXML_SOURCE_DIR}; "
                        "run scripts/fetch-tinyxml.sh")
  endif()
  add_library(keslet_tinyxml STATIC
    ${KESLET_TINYXML_SOURCE_DIR}/tinyxml.cpp
    ${KESLET_TINYXML_SOURCE_DIR}/tinyxmlerror.cpp
    ${KESLET_TINYXML_SOURCE_DIR}/tinyxmlparser.cpp
    ${KESLET_TINYXML_SOURCE_DIR}/tinystr.cpp)
  target_compile_definitions(keslet_tinyxml PUBLIC TIXML_USE_STL)
  target_include_directories(keslet_tinyxml SYSTEM PUBLIC ${KESLET_TINYXML_SOURCE_DIR})
  target_compile_options(keslet_tinyxml PRIVATE -w)
  add_library(Keslet::TinyXml ALIAS keslet_tinyxml)
else()
  find_path(KESLET_TINYXML_INCLUDE_DIR tinyxml.h REQUIRED)
  find_library(KESLET_TINYXML_LIBRARY tinyxml REQUIRED)
  add_library(keslet_tinyxml INTERFACE)
  target_compile_definitions(keslet_tinyxml INTERFACE TIXML_USE_STL)
  target_include_directories(keslet_tinyxml SYSTEM INTERFACE ${KESLET_TINYXML_INCLUDE_DIR})
  target_link_libraries(keslet_tinyxml INTERFACE ${KESLET_TINYXML_LIBRARY})
  add_library(Keslet::TinyXml ALIAS keslet_tinyxml)
endif()

if(NOT WIN32)
  find_path(KESLET_ACL_INCLUDE_DIR sys/acl.h REQUIRED)
  find_library(KESLET_ACL_LIBRARY acl REQUIRED)
  find_path(KESLET_CAP_INCLUDE_DIR sys/capability.h REQUIRED)
  find_library(KESLET_CAP_LIBRARY cap REQUIRED)
  find_package(Threads REQUIRED)
  # libsystemd (libsystemd-dev): the command's events in the journal.
  find_path(KESLET_SYSTEMD_INCLUDE_DIR systemd/sd-journal.h REQUIRED)
  find_library(KESLET_SYSTEMD_LIBRARY systemd REQUIRED)
  add_library(keslet_systemd INTERFACE)
  target_include_directories(keslet_systemd SYSTEM INTERFACE ${KESLET_SYSTEMD_INCLUDE_DIR})
  target_link_libraries(keslet_systemd INTERFACE ${KESLET_SYSTEMD_LIBRARY})
  add_library(Keslet::Systemd ALIAS keslet_systemd)
endif()
