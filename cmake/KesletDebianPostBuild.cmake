# Run by CPack once it has made the packages (CPACK_POST_BUILD_SCRIPTS). It
# puts right what CPack's DEB generator (3.25, Debian 12's) does otherwise
# than Debian's own tools, unpacking each package concerned and building it
# again with dpkg-deb:
#
# - A package with a shared library in the loader's folders gets a postinst
#   and a postrm that run ldconfig, and no setting leaves them out. Debian
#   updates the loader's cache through libc's ldconfig trigger instead, once
#   for all the packages of a dpkg run, which the library's package activates
#   with its `triggers` file (CPack has put that into its control archive).
#   The two scripts are taken out again, after checking that they are the
#   bare ldconfig calls and nothing else: a script with more in it is not
#   ours to drop.
# - The -dbgsym packages' md5sums name their files by where they lay in
#   CPack's scratch folder, which no installed system has; their .debug files
#   are executable; and they have no /usr/share/doc. Their md5sums are made
#   again, the .debug files made plain data, and their documentation is their
#   package's, through the link that dh_installdocs makes:
#   /usr/share/doc/NAME-dbgsym -> NAME (a -dbgsym package depends on exactly
#   its package's version).
#
# In:  CPACK_PACKAGE_FILES            the packages CPack made
#      CPACK_KESLET_TRIGGERED_PACKAGE the name of the library's package
#      CPACK_TOPLEVEL_DIRECTORY       CPack's scratch folder
find_program(KESLET_DPKG_DEB dpkg-deb REQUIRED)

function(keslet_drop_ldconfig_scripts root file_name)
  if(NOT EXISTS "${root}/DEBIAN/triggers")
    message(FATAL_ERROR "${file_name} has no triggers file: it would leave the loader's cache stale")
  endif()
  set(ldconfig_call "^#!/bin/sh\n+set -e\n+if \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n\tldconfig\nfi\n$")
  foreach(script postinst postrm)
    if(EXISTS "${root}/DEBIAN/${script}")
      file(READ "${root}/DEBIAN/${script}" text)
      if(NOT text MATCHES "${ldconfig_call}")
        message(FATAL_ERROR "The ${script} of ${file_name} is not CPack's bare ldconfig call; "
                            "it is left in place and the package is not built:\n${text}")
      endif()
      file(REMOVE "${root}/DEBIAN/${script}")
    endif()
  endforeach()
endfunction()

function(keslet_complete_debug_symbols root package)
  string(REGEX REPLACE "-dbgsym$" "" main_package "${package}")
  file(GLOB_RECURSE debug_files LIST_DIRECTORIES false "${root}/usr/lib/debug/*.debug")
  if(NOT debug_files)
    message(FATAL_ERROR "${package} holds no debug symbols")
  endif()
  file(CHMOD ${debug_files} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  if(NOT EXISTS "${root}/usr/share/doc/${package}" AND NOT IS_SYMLINK "${root}/usr/share/doc/${package}")
    file(MAKE_DIRECTORY "${root}/usr/share/doc")
    file(CREATE_LINK "${main_package}" "${root}/usr/share/doc/${package}" SYMBOLIC)
  endif()
  # Every plain file outside DEBIAN, by its path in the installed system.
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  list(SORT files)
  set(md5sums "")
  foreach(file IN LISTS files)
    if(file MATCHES "^DEBIAN/" OR IS_SYMLINK "${root}/${file}")
      continue()
    endif()
    file(MD5 "${root}/${file}" digest)
    string(APPEND md5sums "${digest}  ${file}\n")
  endforeach()
  file(WRITE "${root}/DEBIAN/md5sums" "${md5sums}")
endfunction()

set(triggered 0)
foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(file_name "${package_file}" NAME)
  string(REGEX REPLACE "_.*" "" package "${file_name}")
  if(package STREQUAL CPACK_KESLET_TRIGGERED_PACKAGE AND file_name MATCHES "\\.deb$")
    math(EXPR triggered "${triggered} + 1")
  elseif(NOT package MATCHES "-dbgsym$")
    continue()
  endif()
  set(root "${CPACK_TOPLEVEL_DIRECTORY}/post-build/${package}")
  file(REMOVE_RECURSE "${root}")
  file(MAKE_DIRECTORY "${root}")
  execute_process(COMMAND ${KESLET_DPKG_DEB} --raw-extract "${package_file}" "${root}"
                  COMMAND_ERROR_IS_FATAL ANY)
  if(package MATCHES "-dbgsym$")
    keslet_complete_debug_symbols("${root}" "${package}")
  else()
    keslet_drop_ldconfig_scripts("${root}" "${file_name}")
  endif()
  execute_process(COMMAND ${KESLET_DPKG_DEB} --root-owner-group -Zgzip --build "${root}" "${package_file}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${root}")
endforeach()
if(NOT triggered EQUAL 1)
  message(FATAL_ERROR "Found ${triggered} packages named ${CPACK_KESLET_TRIGGERED_PACKAGE} among: ${CPACK_PACKAGE_FILES}")
endif()
