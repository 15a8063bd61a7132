# Run by cpack on the Debian packages' staging tree, after CPack's own strip (CPACK_STRIP_FILES) and before
# the packages are made: what Debian's dh_strip does besides. Shared libraries and executables lose the
# .comment and .note sections (the compilers' names, which no program reads), shared libraries their
# symbols that no other object needs, and static libraries their debugging sections, kept in the
# deterministic form (no dates, owners or modes in the archive).
#   CPACK_BRISVEL_STRIP               the strip program of the build (CMAKE_STRIP)
#   CPACK_TEMPORARY_INSTALL_DIRECTORY the staging tree (set by cpack)

if(NOT CPACK_BRISVEL_STRIP)
  message(FATAL_ERROR "no strip program for the packages")
endif()
set(sections --remove-section=.comment --remove-section=.note)
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
set(stripped 0)
foreach(file ${files})
  if(IS_SYMLINK ${file})
    continue()
  endif()
  file(READ ${file} magic LIMIT 8 HEX)
  get_filename_component(name ${file} NAME)
  if(magic MATCHES "^7f454c46")  # ELF
    if(name MATCHES "\\.so(\\.|$)")
      set(options ${sections} --strip-unneeded)
    else()
      set(options ${sections})
    endif()
  elseif(magic STREQUAL "213c617263683e0a")  # "!<arch>\n": a static library
    set(options --strip-debug ${sections} --enable-deterministic-archives)
  else()
    continue()
  endif()
  execute_process(COMMAND ${CPACK_BRISVEL_STRIP} ${options} ${file} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "strip ${options} ${file} failed: ${err}")
  endif()
  math(EXPR stripped "${stripped} + 1")
endforeach()
message(STATUS "stripped as Debian's packages are: ${stripped} binaries in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
