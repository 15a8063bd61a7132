# What `cmake --install` and the packages put where, in three components:
#   Runtime      the host, the plug-in, the logging library and the sample configuration
#   Tools        the bus router and the bus simulator (and their helpers)
#   Development  the framework's headers, its static libraries and its CMake package
# The runtime shares one private folder (BRISVEL_INSTALL_RUNTIMEDIR): the host loads the plug-in from
# beside itself, bus-sim finds the host beside itself and the plug-in reads conf/ beside the executable.
# On Linux bin/ holds relative links to the commands, so the tree works wherever it is copied; when the
# system's configuration folder lies outside the prefix (the prefix /usr of the Debian packages: /etc),
# the configuration is installed there and conf/ is a link to it (BRISVEL_INSTALL_CONFDIR).
# Every command has a manual page made from its --help (BRISVEL_MAN_PAGES) and a bash completion.

include(CMakePackageConfigHelpers)

# Stripping a Windows binary writes the time into its PE header, unless SOURCE_DATE_EPOCH gives it: every
# install of this build (the ZIP's, the installer's) stamps the same time, that of the configuration (or
# SOURCE_DATE_EPOCH when set), so that the same file has the same bytes in every package.
string(TIMESTAMP BRISVEL_INSTALL_EPOCH "%s" UTC)
install(CODE "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} ${BRISVEL_INSTALL_EPOCH})\nendif()" ALL_COMPONENTS)

set(BRISVEL_RUNTIME_DESTINATIONS
    RUNTIME DESTINATION ${BRISVEL_INSTALL_RUNTIMEDIR} COMPONENT Runtime
    LIBRARY DESTINATION ${BRISVEL_INSTALL_RUNTIMEDIR} COMPONENT Runtime)

install(TARGETS projector-host ProjectorBusiness ${BRISVEL_RUNTIME_DESTINATIONS}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT PluginImportLibrary EXCLUDE_FROM_ALL)

# The configuration: an administrator's edits of /etc/projectorbusiness/ outlive upgrades (the Debian
# package's conffiles). conf/ stays beside the host as a link, absolute as between two top folders.
set(BRISVEL_INSTALL_CONFDIR)
if(NOT WIN32)
  string(FIND "${CMAKE_INSTALL_FULL_SYSCONFDIR}/" "${CMAKE_INSTALL_PREFIX}/" at)
  if(NOT at EQUAL 0)
    set(BRISVEL_INSTALL_CONFDIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/projectorbusiness)
  endif()
endif()
if(BRISVEL_INSTALL_CONFDIR)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/conf/ DESTINATION ${BRISVEL_INSTALL_CONFDIR} COMPONENT Runtime)
  set(conf_link ${CMAKE_BINARY_DIR}/install-links/conf)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-links)
  file(CREATE_LINK ${BRISVEL_INSTALL_CONFDIR} ${conf_link} SYMBOLIC)
  install(FILES ${conf_link} DESTINATION ${BRISVEL_INSTALL_RUNTIMEDIR} COMPONENT Runtime)
  file(GLOB conf_files RELATIVE ${PROJECT_SOURCE_DIR}/conf CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/conf/*)
  list(SORT conf_files)
  set(BRISVEL_CONFFILES)
  foreach(file ${conf_files})
    string(APPEND BRISVEL_CONFFILES "${BRISVEL_INSTALL_CONFDIR}/${file}\n")
  endforeach()
else()
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/conf/ DESTINATION ${BRISVEL_INSTALL_RUNTIMEDIR}/conf COMPONENT Runtime)
endif()

# The tools of this build: the router on every system; the simulator, the log reader and the sender
# where they play the bus with POSIX processes. A Windows build's window helper serves the scenarios
# under Wine and is installed apart (component ScenarioHelpers), outside the packages.
set(BRISVEL_TOOLS)
foreach(tool bus-router bus-sim bus-log bus-send)
  if(TARGET ${tool})
    list(APPEND BRISVEL_TOOLS ${tool})
  endif()
endforeach()
install(TARGETS ${BRISVEL_TOOLS} RUNTIME DESTINATION ${BRISVEL_INSTALL_RUNTIMEDIR} COMPONENT Tools)
if(TARGET window-helper)
  install(TARGETS window-helper RUNTIME DESTINATION ${BRISVEL_INSTALL_RUNTIMEDIR} COMPONENT ScenarioHelpers)
endif()

if(NOT WIN32)
  # bin/COMMAND -> ../lib/<multiarch>/projectorbusiness/COMMAND, made in the build tree and installed as links.
  file(RELATIVE_PATH link_target /${CMAKE_INSTALL_BINDIR} /${BRISVEL_INSTALL_RUNTIMEDIR})
  set(links_dir ${CMAKE_BINARY_DIR}/install-links)
  file(MAKE_DIRECTORY ${links_dir})
  foreach(command projector-host ${BRISVEL_TOOLS})
    file(CREATE_LINK ${link_target}/${command} ${links_dir}/${command} SYMBOLIC)
    if(command STREQUAL "projector-host")
      set(component Runtime)
    else()
      set(component Tools)
    endif()
    install(FILES ${links_dir}/${command} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  endforeach()
  include(${PROJECT_SOURCE_DIR}/cmake/CommandDocs.cmake)
  brisvel_command_docs(projector-host ${BRISVEL_TOOLS})
endif()

# The framework: targets BrisvelBoard::Framework, BrisvelBoard::Platform and BrisvelBoard::LogLibrary.
set_target_properties(BrisvelFramework PROPERTIES EXPORT_NAME Framework)
set_target_properties(BrisvelPlatform PROPERTIES EXPORT_NAME Platform)
install(TARGETS BrisvelFramework BrisvelPlatform LogLibrary EXPORT BrisvelFrameworkTargets
        ${BRISVEL_RUNTIME_DESTINATIONS} NAMELINK_COMPONENT Development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(DIRECTORY runtime transport script platform logging
        DESTINATION ${BRISVEL_INSTALL_INCLUDEDIR} COMPONENT Development
        FILES_MATCHING PATTERN "*.h"
        PATTERN "*Private.h" EXCLUDE
        # The platform's own headers between its shared files and its backends.
        PATTERN "SocketTable.h" EXCLUDE
        PATTERN "WindowBackend.h" EXCLUDE
        PATTERN "posix" EXCLUDE
        PATTERN "win32" EXCLUDE)
install(EXPORT BrisvelFrameworkTargets NAMESPACE BrisvelBoard:: DESTINATION ${BRISVEL_INSTALL_CMAKEDIR}
        COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/BrisvelFrameworkConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/BrisvelFrameworkConfig.cmake
                              INSTALL_DESTINATION ${BRISVEL_INSTALL_CMAKEDIR}
                              PATH_VARS BRISVEL_INSTALL_RUNTIMEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/BrisvelFrameworkConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/BrisvelFrameworkConfig.cmake ${CMAKE_BINARY_DIR}/BrisvelFrameworkConfigVersion.cmake
        DESTINATION ${BRISVEL_INSTALL_CMAKEDIR} COMPONENT Development)
