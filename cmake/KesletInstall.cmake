# What `cmake --install` puts where, in the Debian places under the prefix
# (/usr for the packages), and the three Debian packages CPack builds from it
# (cmake/KesletDebianPackages.cmake):
#   libkeslet1      the shared library, libkeslet.so.1
#   libkeslet-dev   the header, the libkeslet.so link, the CMake package
#                   (find_package(keslet) gives keslet::keslet) and keslet.pc
#   keslet          the program, its manual page, its bash completion and the
#                   unit that carries out the deletions waiting for a restart
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KESLET_SOVERSION 1)
if(NOT WIN32)
  set_target_properties(keslet PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${KESLET_SOVERSION})
endif()
target_include_directories(keslet INTERFACE
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS keslet EXPORT kesletTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT libkeslet1
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libkeslet1
          NAMELINK_COMPONENT libkeslet-dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libkeslet-dev)
install(FILES ${CMAKE_SOURCE_DIR}/include/keslet.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT libkeslet-dev)

set(KESLET_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/keslet)
install(EXPORT kesletTargets NAMESPACE keslet:: DESTINATION ${KESLET_CMAKE_DIR}
  COMPONENT libkeslet-dev)
configure_package_config_file(${CMAKE_SOURCE_DIR}/packaging/kesletConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/kesletConfig.cmake INSTALL_DESTINATION ${KESLET_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/kesletConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/kesletConfig.cmake
              ${CMAKE_BINARY_DIR}/packaging/kesletConfigVersion.cmake
  DESTINATION ${KESLET_CMAKE_DIR} COMPONENT libkeslet-dev)

configure_file(${CMAKE_SOURCE_DIR}/packaging/keslet.pc.in ${CMAKE_BINARY_DIR}/packaging/keslet.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/keslet.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT libkeslet-dev)

install(TARGETS keslet_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT keslet)

if(NOT WIN32)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/keslet.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME keslet COMPONENT keslet)
  set(KESLET_INSTALLED_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/keslet)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/keslet-pending.service.in
                 ${CMAKE_BINARY_DIR}/packaging/keslet-pending.service @ONLY)
  # Debian's place for units that packages ship (/lib is /usr/lib on merged-usr).
  install(FILES ${CMAKE_BINARY_DIR}/packaging/keslet-pending.service
    DESTINATION lib/systemd/system COMPONENT keslet)

  # The manual page, made by help2man from the program's own --help and
  # --version, so that it never tells another story than the program.
  find_program(KESLET_HELP2MAN help2man)
  find_program(KESLET_GZIP gzip REQUIRED)
  if(KESLET_HELP2MAN)
    set(KESLET_MANUAL ${CMAKE_BINARY_DIR}/packaging/keslet.1)
    add_custom_command(OUTPUT ${KESLET_MANUAL}.gz
      COMMAND ${CMAKE_COMMAND} -E env KESLET_PREFIX=${CMAKE_BINARY_DIR}/packaging/help-prefix
              ${KESLET_HELP2MAN} --no-info --section=1 --source=keslet
              --name=quarantine\ files,\ check\ and\ restore\ them --help-option=--help-all
              --include=${CMAKE_SOURCE_DIR}/packaging/keslet.h2m
              --output=${KESLET_MANUAL} $<TARGET_FILE:keslet_cli>
      COMMAND ${KESLET_GZIP} -9nf ${KESLET_MANUAL}
      DEPENDS keslet_cli ${CMAKE_SOURCE_DIR}/packaging/keslet.h2m
      COMMENT "Writing the keslet manual page with help2man")
    add_custom_target(keslet_manual ALL DEPENDS ${KESLET_MANUAL}.gz)
    install(FILES ${KESLET_MANUAL}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT keslet)
  else()
    message(WARNING "help2man not found: no manual page (apt-get install help2man)")
  endif()

  include(${CMAKE_SOURCE_DIR}/cmake/KesletDebianPackages.cmake)
endif()
