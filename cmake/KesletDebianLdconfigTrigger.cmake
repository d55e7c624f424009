# Run by CPack once it has made the packages (CPACK_POST_BUILD_SCRIPTS).
#
# CPack's DEB generator gives a package with a shared library in the loader's
# folders a postinst and a postrm that run ldconfig, and has no setting that
# leaves them out. Debian updates the loader's cache through libc's ldconfig
# trigger instead, once for all the packages of a dpkg run; the library's
# package activates it with its `triggers` file, which CPack has already put
# into its control archive. This takes CPack's two scripts out of that package
# again and rebuilds it with dpkg-deb, after checking that they are the bare
# ldconfig calls and nothing else: a script with more in it is not ours to drop.
#
# In:  CPACK_PACKAGE_FILES            the packages CPack made
#      CPACK_KESLET_TRIGGERED_PACKAGE the name of the package to rebuild
#      CPACK_TOPLEVEL_DIRECTORY       CPack's scratch folder
find_program(KESLET_DPKG_DEB dpkg-deb REQUIRED)

set(ldconfig_call_pattern "^#!/bin/sh\n+set -e\n+if \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n\tldconfig\nfi\n$")
set(rebuilt 0)
foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(file_name "${package_file}" NAME)
  if(NOT file_name MATCHES "^${CPACK_KESLET_TRIGGERED_PACKAGE}_.*\\.deb$")
    continue()
  endif()
  set(root "${CPACK_TOPLEVEL_DIRECTORY}/ldconfig-trigger/${CPACK_KESLET_TRIGGERED_PACKAGE}")
  file(REMOVE_RECURSE "${root}")
  file(MAKE_DIRECTORY "${root}")
  execute_process(COMMAND ${KESLET_DPKG_DEB} --raw-extract "${package_file}" "${root}"
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT EXISTS "${root}/DEBIAN/triggers")
    message(FATAL_ERROR "${file_name} has no triggers file: it would leave the loader's cache stale")
  endif()
  foreach(script postinst postrm)
    if(EXISTS "${root}/DEBIAN/${script}")
      file(READ "${root}/DEBIAN/${script}" text)
      if(NOT text MATCHES "${ldconfig_call_pattern}")
        message(FATAL_ERROR "The ${script} of ${file_name} is not CPack's bare ldconfig call; "
                            "it is left in place and the package is not built:\n${text}")
      endif()
      file(REMOVE "${root}/DEBIAN/${script}")
    endif()
  endforeach()
  execute_process(COMMAND ${KESLET_DPKG_DEB} --root-owner-group -Zgzip --build "${root}" "${package_file}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${root}")
  math(EXPR rebuilt "${rebuilt} + 1")
endforeach()
if(NOT rebuilt EQUAL 1)
  message(FATAL_ERROR "Found ${rebuilt} packages named ${CPACK_KESLET_TRIGGERED_PACKAGE} among: ${CPACK_PACKAGE_FILES}")
endif()
