# The one version of the project (project(VERSION)) wherever a user sees it: `--version` and the host's
# start-up line, the logging library's SOVERSION (logging/), the packages, and on Windows the version
# resource of every binary an installation holds.

set(BRISVEL_COPYRIGHT "Copyright (C) 2026 The ProjectorBusiness developers. All rights reserved.")

foreach(target projector-host bus-router bus-sim bus-log bus-send)
  if(TARGET ${target})
    target_compile_definitions(${target} PRIVATE BRISVEL_VERSION="${PROJECT_VERSION}")
  endif()
endforeach()

if(WIN32)
  # brisvel_version_resource(TARGET DESCRIPTION): a VERSIONINFO resource compiled into TARGET.
  function(brisvel_version_resource target description)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set(BRISVEL_RC_FILETYPE VFT_APP)
      set(BRISVEL_RC_FILENAME ${target}.exe)
    else()
      set(BRISVEL_RC_FILETYPE VFT_DLL)
      set(BRISVEL_RC_FILENAME ${target}.dll)
    endif()
    set(BRISVEL_RC_NAME ${target})
    set(BRISVEL_RC_DESCRIPTION "${description}")
    set(rc ${CMAKE_BINARY_DIR}/version/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
  endfunction()
  brisvel_version_resource(ProjectorBusiness "Projector business plug-in")
  brisvel_version_resource(LogLibrary "Logging library of the suite's plug-ins")
  brisvel_version_resource(projector-host "Host process of the projector business plug-in")
  brisvel_version_resource(bus-router "Message bus router of the suite")
  brisvel_version_resource(bus-sim "Bus simulator that plays scenarios against the plug-in")
  brisvel_version_resource(bus-log "Reader of a plug-in's log: timeline, diagram and scenario")
endif()
