# What every installed command carries besides itself (Linux):
#   a manual page, section 1, made by help2man from the command's own --help at build time (with
#   BRISVEL_MAN_PAGES, which the Debian packages turn on), installed gzipped in share/man/man1/;
#   a bash completion, one script for all of them that takes each command's options from its --help,
#   installed under each command's name in share/bash-completion/completions/.
# brisvel_command_docs(COMMAND...) covers the commands given: the host and every tool of the build.

option(BRISVEL_MAN_PAGES "Make the commands' manual pages from their --help (help2man)" OFF)

# The one line of each page's NAME section.
set(BRISVEL_SUMMARY_projector-host "host process that runs a business plug-in on the message bus")
set(BRISVEL_SUMMARY_bus-router "message bus router for the business plug-ins and applications")
set(BRISVEL_SUMMARY_bus-sim "play a scenario of the suite's applications against the business plug-in")
set(BRISVEL_SUMMARY_bus-log "read a business plug-in's log back as a timeline, a diagram or a scenario")
set(BRISVEL_SUMMARY_bus-send "send one request over the message bus and print its response")

function(brisvel_command_docs)
  set(commands ${ARGN})
  set(completions ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
  set(docs_dir ${CMAKE_BINARY_DIR}/command-docs)
  file(MAKE_DIRECTORY ${docs_dir})

  # The completion script is installed as the first command's; the others' are links to it.
  list(JOIN commands " " BRISVEL_COMMANDS)
  list(GET commands 0 first)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/bash-completion.in ${docs_dir}/${first} @ONLY)
  foreach(command ${commands})
    if(command STREQUAL "projector-host")
      set(component Runtime)
    else()
      set(component Tools)
    endif()
    if(command STREQUAL first)
      install(FILES ${docs_dir}/${first} DESTINATION ${completions} COMPONENT ${component})
    else()
      file(MAKE_DIRECTORY ${docs_dir}/links)
      file(CREATE_LINK ${first} ${docs_dir}/links/${command} SYMBOLIC)
      install(FILES ${docs_dir}/links/${command} DESTINATION ${completions} COMPONENT ${component})
    endif()
  endforeach()

  if(NOT BRISVEL_MAN_PAGES)
    return()
  endif()
  find_program(BRISVEL_HELP2MAN help2man REQUIRED)
  find_program(BRISVEL_GZIP gzip REQUIRED)
  set(pages)
  foreach(command ${commands})
    set(summary "${BRISVEL_SUMMARY_${command}}")
    if(summary STREQUAL "")
      set(summary "a command of ${PROJECT_NAME}")
    endif()
    # SEE ALSO: the other commands.
    set(others ${commands})
    list(REMOVE_ITEM others ${command})
    list(TRANSFORM others APPEND "(1)")
    list(JOIN others ",\n" see_also)
    file(WRITE ${docs_dir}/${command}.h2m "[SEE ALSO]\n${see_also}\n")
    set(page ${docs_dir}/${command}.1)
    # The page's date is that of the configuration (SOURCE_DATE_EPOCH, as the packages' files have).
    add_custom_command(OUTPUT ${page}.gz
                       COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${BRISVEL_INSTALL_EPOCH}
                               ${BRISVEL_HELP2MAN} --no-info --section=1 --name=${summary}
                               --version-string=${PROJECT_VERSION} --include=${docs_dir}/${command}.h2m
                               --output=${page} $<TARGET_FILE:${command}>
                       COMMAND ${BRISVEL_GZIP} -9nf ${page}
                       DEPENDS ${command} ${docs_dir}/${command}.h2m
                       COMMENT "Making the manual page of ${command} from its --help"
                       VERBATIM)
    list(APPEND pages ${page}.gz)
    if(command STREQUAL "projector-host")
      set(component Runtime)
    else()
      set(component Tools)
    endif()
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endforeach()
  add_custom_target(man-pages ALL DEPENDS ${pages})
endfunction()
