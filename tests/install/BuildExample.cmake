# Builds the example plug-in from a copy of its folder against the installed tree TREE alone: the only
# prefix searched is TREE, and neither the compile nor the link commands may name the source or the
# build tree.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DTREE=... -DEXAMPLE=... -DFLAGS=... -P BuildExample.cmake

set(source ${WORK_DIR}/example-source)
set(build ${WORK_DIR}/example-build)
file(REMOVE_RECURSE ${source} ${build})
file(COPY ${EXAMPLE}/ DESTINATION ${source})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${build} -DCMAKE_BUILD_TYPE=Release
                        -DCMAKE_PREFIX_PATH=${TREE} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
                        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "-DCMAKE_CXX_FLAGS=${FLAGS}"
                        "-DCMAKE_SHARED_LINKER_FLAGS=${FLAGS}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the example failed:\n${out}\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} -- VERBOSE=1
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the example failed:\n${out}\n${err}")
endif()

file(READ ${build}/CMakeCache.txt cache)
if(NOT cache MATCHES "BrisvelFramework_DIR:PATH=${TREE}/")
  string(REGEX MATCH "BrisvelFramework_DIR:PATH=[^\n]*" found "${cache}")
  message(FATAL_ERROR "the example found the framework elsewhere than in ${TREE}: ${found}")
endif()
file(READ ${build}/compile_commands.json commands)
# The work folder itself may lie inside the build tree.
string(REPLACE "${WORK_DIR}/" "<work>/" commands "${commands}")
string(REPLACE "${WORK_DIR}/" "<work>/" out "${out}")
foreach(tree ${SOURCE_DIR} ${BUILD_DIR})
  foreach(text "${commands}" "${out}")
    string(FIND "${text}" "${tree}/" at)
    if(NOT at EQUAL -1)
      string(SUBSTRING "${text}" ${at} 200 around)
      message(FATAL_ERROR "the example's build uses ${tree}: ...${around}")
    endif()
  endforeach()
endforeach()
message(STATUS "the example plug-in built against ${TREE}")
