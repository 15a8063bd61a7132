# What `cmake --install` and the packages put where, in three components:
#   Runtime      the host, the plug-in, the logging library and the sample configuration
#   Tools        the bus router and the bus simulator (and their helpers)
#   Development  the framework's headers, its static libraries and its CMake package
# The runtime shares one private folder (BRISVEL_INSTALL_RUNTIMEDIR): the host loads the plug-in from
# beside itself, bus-sim finds the host beside itself and the plug-in reads conf/ beside the executable.
# On Linux bin/ holds relative links to the commands, so the tree works wherever it is copied.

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
install(DIRECTORY ${PROJECT_SOURCE_DIR}/conf/ DESTINATION ${BRISVEL_INSTALL_RUNTIMEDIR}/conf COMPONENT Runtime)

# The tools of this build: the router on every system, the simulator and the log reader where they play
# the bus with POSIX processes. A Windows build's window helper serves the scenarios under Wine and is
# installed apart (component ScenarioHelpers), outside the packages.
set(BRISVEL_TOOLS)
foreach(tool bus-router bus-sim bus-log)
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
