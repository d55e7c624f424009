# keslet_add_library(NAME [EXPORTS] a.cpp b.cpp ...)
#
# One static library of the tree: its sources, the tree's top as its include
# directory (every include names its folder: "platform/win32.h", "store/md5.h")
# and the tree's warnings. What it uses follows as a plain
# target_link_libraries(NAME PUBLIC ...).
#
# EXPORTS: the folder defines functions that include/keslet.h exports. It then
# gets include/ and KESLET_BUILDING_LIBRARY, both public: whatever links the
# archive statically (the shared library, the tests, the command-line program)
# must see the declarations the definitions were compiled with. A folder that
# does not include keslet.h (the store) does not say EXPORTS.
#
# A new folder of the shared library (operations/, say) has a CMakeLists.txt of
#   keslet_add_library(keslet_operations EXPORTS
#     copy_and_crypt.cpp
#   )
#   target_link_libraries(keslet_operations PUBLIC keslet_frame keslet_store)
# and two lines in the top-level CMakeLists.txt: add_subdirectory(operations),
# and keslet_operations in KESLET_WHOLE_ARCHIVES, so that every export is in
# the shared library even where nothing inside it calls the export.
#
# A program built from the library's static archives (cli/, say) puts its
# pieces in a library of its own, which its tests link too, and its main() in
# an executable:
#   keslet_add_library(keslet_cli_commands
#     verify_command.cpp
#   )
#   target_link_libraries(keslet_cli_commands PUBLIC keslet_operations)
#   add_executable(keslet_cli main.cpp)
#   set_target_properties(keslet_cli PROPERTIES OUTPUT_NAME keslet)
#   target_link_libraries(keslet_cli PRIVATE keslet_cli_commands keslet_warnings)
# and add_subdirectory(cli) in the top-level CMakeLists.txt (not in
# KESLET_WHOLE_ARCHIVES: the program is not part of the shared library).
function(keslet_add_library name)
  cmake_parse_arguments(L "EXPORTS" "" "" ${ARGN})
  if(NOT L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "keslet_add_library(${name}): no sources")
  endif()
  add_library(${name} STATIC ${L_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE keslet_warnings)
  if(L_EXPORTS)
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/include)
    target_compile_definitions(${name} PUBLIC KESLET_BUILDING_LIBRARY)
  endif()
endfunction()
