# Read by cpack for each generator of the Windows packages (CPACK_PROJECT_CONFIG_FILE): the ZIP, one
# archive of the components Runtime and Tools, keeps its files under one top folder; the NSIS installer
# installs its components straight into the folder the user chose.
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
