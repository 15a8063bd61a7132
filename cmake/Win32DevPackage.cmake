# The development ZIP of the Windows cross build, projectorbusiness-dev-VERSION-win32.zip: the framework
# for plug-ins of one's own (the component Development: headers, the static framework and platform
# libraries, LogLibrary's import library, the CMake package BrisvelFramework) and what a Windows build
# needs beyond what Linux takes from its -dev packages:
#   bin/LogLibrary.dll               the imported target BrisvelBoard::LogLibrary names it
#   lib/libjsoncpp.a, liblua5.3.a    JsonCpp and Lua as the framework was built with them, their headers
#                                    in include/json and include/lua5.3, their copyright in share/doc
#   lib/cmake/BrisvelFramework/Toolchain-mingw-i686.cmake   the compilers the framework was built with
#   share/doc/projectorbusiness-dev/ the copyright, the example plug-in and the scenarios
# Its own CPack configuration (CPackDevConfig.cmake) packs the component alone:
#   cpack --config CPackDevConfig.cmake

install(TARGETS LogLibrary RUNTIME DESTINATION ${BRISVEL_INSTALL_RUNTIMEDIR} COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/MingwCompilers-i686.cmake DESTINATION ${BRISVEL_INSTALL_CMAKEDIR}
        COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/FrameworkToolchain-mingw-i686.cmake DESTINATION ${BRISVEL_INSTALL_CMAKEDIR}
        RENAME Toolchain-mingw-i686.cmake COMPONENT Development)

# JsonCpp and Lua of the cross build's prefix (cmake/win32-deps.sh builds them from the Debian source
# packages of the installed Linux -dev packages, so those packages' copyright files are theirs).
install(FILES ${JSONCPP_LINK_LIBRARIES} ${LUA_LINK_LIBRARIES} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(DIRECTORY ${JSONCPP_INCLUDE_DIRS}/json DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
install(DIRECTORY ${LUA_INCLUDE_DIRS}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lua5.3 COMPONENT Development)
foreach(library jsoncpp:libjsoncpp-dev lua5.3:liblua5.3-dev)
  string(REPLACE ":" ";" library ${library})
  list(GET library 0 name)
  list(GET library 1 debian_package)
  set(copyright /usr/share/doc/${debian_package}/copyright)
  if(NOT EXISTS ${copyright})
    message(FATAL_ERROR "The development ZIP carries ${name}, whose copyright ${copyright} is missing")
  endif()
  install(FILES ${copyright} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT Development)
endforeach()

set(dev_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${BRISVEL_PACKAGE_DEV})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${dev_doc_dir} COMPONENT Development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sim/scenarios ${PROJECT_SOURCE_DIR}/examples/greeter
        DESTINATION ${dev_doc_dir}/examples COMPONENT Development)

configure_file(${PROJECT_SOURCE_DIR}/cmake/CPackDevConfig.cmake.in ${CMAKE_BINARY_DIR}/CPackDevConfig.cmake @ONLY)
