# The three Debian packages, made by CPack's DEB generator from the install
# rules' components, in the shape Debian's own tools would give them (lintian
# checks them in scripts/package.sh). The files Debian wants of every package
# are in packaging/debian/:
#   changelog       the Debian changelog; its newest entry names the version
#   copyright       machine-readable (DEP-5), the same for the three packages
#   lintian-overrides  the tags that do not apply to packages outside Debian
#   libkeslet1/     the library's triggers file: ldconfig runs by libc's trigger
#   keslet/         the maintainer scripts of the keslet package
set(KESLET_DEBIAN_DIR ${CMAKE_SOURCE_DIR}/packaging/debian)
set(KESLET_DEBIAN_MAINTAINER "keslet maintainers <keslet@example.org>")
set(KESLET_DEBIAN_PACKAGES libkeslet1 libkeslet-dev keslet)

# The packages' version is the newest changelog entry's, and its upstream part
# must be the project's: a release that forgets the changelog fails here
# rather than ship a changelog that tells of another version.
file(STRINGS ${KESLET_DEBIAN_DIR}/changelog KESLET_DEBIAN_NEWEST_ENTRY LIMIT_COUNT 1)
if(NOT KESLET_DEBIAN_NEWEST_ENTRY MATCHES "^keslet \\(([^ )]+)-([^ )-]+)\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the first line is not a changelog "
                      "entry of keslet with a Debian revision: ${KESLET_DEBIAN_NEWEST_ENTRY}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry is for ${CMAKE_MATCH_1}, "
                      "the project is ${PROJECT_VERSION}; add an entry for this version")
endif()
set(KESLET_DEBIAN_REVISION ${CMAKE_MATCH_2})
set(KESLET_DEBIAN_VERSION ${PROJECT_VERSION}-${KESLET_DEBIAN_REVISION})

# changelog.Debian.gz as dh_compress makes it: gzip -9 without the name and
# time of the file, so that the same changelog always gives the same bytes.
set(KESLET_DEBIAN_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
add_custom_command(OUTPUT ${KESLET_DEBIAN_CHANGELOG}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${KESLET_DEBIAN_DIR}/changelog ${KESLET_DEBIAN_CHANGELOG}
  COMMAND ${KESLET_GZIP} -9nf ${KESLET_DEBIAN_CHANGELOG}
  DEPENDS ${KESLET_DEBIAN_DIR}/changelog
  COMMENT "Compressing the Debian changelog")
add_custom_target(keslet_debian_changelog ALL DEPENDS ${KESLET_DEBIAN_CHANGELOG}.gz)

# /usr/share/doc/<package> of each package. These are the packages' papers,
# not the program's: an install of everything (cmake --install) leaves them
# out, and only the install of one component, which is what CPack does for
# each package, brings them.
foreach(package IN LISTS KESLET_DEBIAN_PACKAGES)
  install(FILES ${KESLET_DEBIAN_DIR}/copyright ${KESLET_DEBIAN_CHANGELOG}.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${package} EXCLUDE_FROM_ALL)
  install(FILES ${KESLET_DEBIAN_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME ${package} COMPONENT ${package} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keslet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KESLET_DEBIAN_REVISION})
set(CPACK_PACKAGE_CONTACT ${KESLET_DEBIAN_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SOURCE keslet)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${KESLET_DEBIAN_PACKAGES})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The programs and the library ship stripped; their debug symbols go into a
# -dbgsym package beside each (libkeslet1-dbgsym, keslet-dbgsym, as .ddeb
# files), under /usr/lib/debug/.build-id/, where gdb looks for them;
# cmake/KesletDebianPostBuild.cmake completes them.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# Every package's dependencies on shared libraries, from the libraries its
# programs and libraries name (libsystemd0 too, once the command links it).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Each description's first line is its synopsis; CPack takes it as such only
# while no summary of its own (CPACK_PACKAGE_DESCRIPTION_SUMMARY) is set.
set(CPACK_DEBIAN_LIBKESLET1_PACKAGE_NAME libkeslet1)
set(CPACK_DEBIAN_LIBKESLET1_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBKESLET1_DESCRIPTION "quarantine store of an anti-malware product (library)
The keslet library moves a file with all its streams into a quarantine
folder and brings it back later.")
# A program built against libkeslet.so.1 of this version runs with any later
# libkeslet1: that is what keeping the soname says.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The loader's cache is brought up to date by libc's ldconfig trigger, not by
# maintainer scripts; cmake/KesletDebianPostBuild.cmake takes out the
# ones CPack writes.
set(CPACK_DEBIAN_LIBKESLET1_PACKAGE_CONTROL_EXTRA ${KESLET_DEBIAN_DIR}/libkeslet1/triggers)
set(CPACK_DEBIAN_LIBKESLET1_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_KESLET_TRIGGERED_PACKAGE libkeslet1)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/KesletDebianPostBuild.cmake)

set(CPACK_DEBIAN_LIBKESLET-DEV_PACKAGE_NAME libkeslet-dev)
set(CPACK_DEBIAN_LIBKESLET-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBKESLET-DEV_PACKAGE_DEPENDS "libkeslet1 (= ${KESLET_DEBIAN_VERSION})")
set(CPACK_DEBIAN_LIBKESLET-DEV_DESCRIPTION "quarantine store of an anti-malware product (development files)
What building a program against the keslet library takes: the header
keslet.h, the libkeslet.so link, the CMake package (find_package(keslet)
gives keslet::keslet) and the pkg-config file keslet.pc.")

set(CPACK_DEBIAN_KESLET_PACKAGE_NAME keslet)
set(CPACK_DEBIAN_KESLET_DESCRIPTION "quarantine files, check them and bring them back
The keslet command moves suspicious files into a quarantine, lists,
shows and verifies the entries, restores and removes them.")
set(CPACK_DEBIAN_KESLET_PACKAGE_CONTROL_EXTRA
    ${KESLET_DEBIAN_DIR}/keslet/postinst
    ${KESLET_DEBIAN_DIR}/keslet/postrm)
set(CPACK_DEBIAN_KESLET_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
