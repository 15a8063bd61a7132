# The packages (`./run package`, or cpack in a build tree):
#   Linux    two Debian packages: projectorbusiness (the components Runtime and Tools) and
#            projectorbusiness-dev (Development), built from a tree configured with the prefix /usr
#   Windows  a ZIP and an NSIS installer of the components Runtime and Tools, from the 32-bit cross build,
#            and the development ZIP of the component Development (cmake/Win32DevPackage.cmake)

set(CPACK_PACKAGE_NAME projectorbusiness)
set(CPACK_PACKAGE_VENDOR "The ProjectorBusiness developers")
set(CPACK_PACKAGE_CONTACT "The ProjectorBusiness developers <developers@projectorbusiness.invalid>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/packaging/copyright)

# Every Debian package carries the copyright file and the changelog in share/doc/<package>/.
set(BRISVEL_PACKAGE_DEV ${CPACK_PACKAGE_NAME}-dev)
if(NOT WIN32)
  find_program(BRISVEL_GZIP gzip REQUIRED)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
                     COMMAND ${BRISVEL_GZIP} -9nf -k ${CMAKE_BINARY_DIR}/packaging/changelog
                     DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
                     COMMENT "Compressing the changelog")
  add_custom_target(package-changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  foreach(package ${CPACK_PACKAGE_NAME}:Runtime ${BRISVEL_PACKAGE_DEV}:Development)
    string(REPLACE ":" ";" package ${package})
    list(GET package 0 name)
    list(GET package 1 component)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${component})
  endforeach()
  # The -dev package carries the scenarios and the example plug-in, to be tried without the source tree.
  set(examples_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${BRISVEL_PACKAGE_DEV}/examples)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/sim/scenarios ${PROJECT_SOURCE_DIR}/examples/greeter
          DESTINATION ${examples_dir} COMPONENT Development)
  # Why lintian's remarks on the package's layout and texts stand (paths as lintian names them).
  string(REGEX REPLACE "^/" "" BRISVEL_PACKAGE_RUNTIMEDIR "${CMAKE_INSTALL_PREFIX}/${BRISVEL_INSTALL_RUNTIMEDIR}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/lintian-overrides.in
                 ${CMAKE_BINARY_DIR}/packaging/lintian-overrides/${CPACK_PACKAGE_NAME} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/lintian-overrides/${CPACK_PACKAGE_NAME}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT Runtime)
endif()

if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Projector business plug-in of the meeting-room terminal suite")
  set(CPACK_GENERATOR ZIP NSIS)
  # Both hold the runtime (host, plug-in, logging library and the sample configuration) and the tools
  # (the bus router, the bus simulator and the log reader). The installer offers the two as components
  # (the tools need the runtime: bus-sim plays the host beside it); /S installs both.
  # The ZIP is one archive of both.
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
  set(CPACK_COMPONENTS_ALL Runtime Tools)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  # The ZIP's files under one top folder; the installer's straight into the folder the user chose.
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/Win32PackageGenerators.cmake)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win32)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY ${PROJECT_NAME})
  set(CPACK_NSIS_PACKAGE_NAME "${PROJECT_NAME} ${PROJECT_VERSION}")
  set(CPACK_NSIS_DISPLAY_NAME "${PROJECT_NAME} ${PROJECT_VERSION}")
  # Debian's nsis runs on Linux: makensis takes its options with a dash.
  set(CPACK_NSIS_EXECUTABLE makensis)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Runtime Tools Development)
  set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends from dpkg-shlibdeps; the logging library lives in the private folder, with a shlibs file.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/${BRISVEL_INSTALL_RUNTIMEDIR})
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  # The configuration in /etc lies outside the prefix: the staging tree takes it through DESTDIR. Its
  # files are conffiles, which dpkg keeps as the administrator left them on every upgrade.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  if(BRISVEL_CONFFILES)
    file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "${BRISVEL_CONFFILES}")
    set(CPACK_DEBIAN_MAIN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/conffiles)
    # The packages of 1.0.0 first held conf/ as a folder of the private folder: on an upgrade from a
    # version up to that one where conf/ is still a folder, the maintainer scripts move the
    # administrator's changes and additions to the new folder and turn conf/ into the link.
    set(BRISVEL_CONF_FOLDER_LAST 1.0.0)
    set(BRISVEL_CONF_LINK ${CMAKE_INSTALL_PREFIX}/${BRISVEL_INSTALL_RUNTIMEDIR}/conf)
    foreach(script preinst postinst postrm)
      configure_file(${PROJECT_SOURCE_DIR}/packaging/${script}.in ${CMAKE_BINARY_DIR}/packaging/${script} @ONLY)
      list(APPEND CPACK_DEBIAN_MAIN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/${script})
    endforeach()
  endif()
  # As Debian's packages are stripped (dh_strip): no .comment and .note sections, static libraries
  # without their debugging sections.
  set(CPACK_BRISVEL_STRIP ${CMAKE_STRIP})
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageStrip.cmake)

  set(CPACK_DEBIAN_MAIN_PACKAGE_NAME ${CPACK_PACKAGE_NAME})
  set(CPACK_DEBIAN_MAIN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_MAIN_DESCRIPTION
      "Projector business plug-in of the meeting-room terminal suite
The business plug-in of the projector application follows every projection of
a meeting-room terminal, keeps the projection state and steers the other
applications over the suite's message bus. The package holds the plug-in, the
host process that carries it (projector-host), its logging library and sample
configuration, and the tools that play the rest of the suite: a bus router
(bus-router) and a bus simulator (bus-sim) that plays scripted scenarios.")
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${BRISVEL_PACKAGE_DEV})
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
      "${CPACK_PACKAGE_NAME} (= ${PROJECT_VERSION}), pkg-config, libjsoncpp-dev, liblua5.3-dev")
  set(CPACK_DEBIAN_DEV_DESCRIPTION
      "BrisvelBoard framework for business plug-ins (development files)
The framework the suite's business plug-ins are built on: the plug-in runtime
(processor, sessions, packages), the bus transport, the Lua script engine, the
logging interface and the operating-system layer. The package holds their
headers, static libraries and the CMake package BrisvelFramework
(find_package(BrisvelFramework), targets BrisvelBoard::Framework).")
endif()

include(CPack)
cpack_add_component_group(Main)
cpack_add_component_group(Dev)
cpack_add_component(Runtime DISPLAY_NAME "Host and plug-in" GROUP Main)
cpack_add_component(Tools DISPLAY_NAME "Bus router, simulator and log reader" GROUP Main DEPENDS Runtime)
cpack_add_component(Development DISPLAY_NAME "Framework headers and CMake package" GROUP Dev DEPENDS Runtime)
if(WIN32)
  include(${PROJECT_SOURCE_DIR}/cmake/Win32DevPackage.cmake)
endif()
