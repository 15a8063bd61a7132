# Reads the export table of a Windows DLL with objdump -p and checks that it holds exactly the expected
# names with their ordinals.
#
#   cmake -DOBJDUMP=... -DLIBRARY=ProjectorBusiness.dll -DEXPECTED="StartPlugin=1;StopPlugin=2" -P CheckExports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump -p ${LIBRARY} failed (${result})")
endif()

string(REGEX MATCH "Ordinal Base ([0-9]+)" base_line "${dump}")
if(NOT base_line)
  message(FATAL_ERROR "${LIBRARY} has no export table")
endif()
set(base ${CMAKE_MATCH_1})

# The name table: "[index] Name" lines after "[Ordinal/Name Pointer] Table"; the index is the ordinal
# less the base (newer objdump prints "+base[ordinal]" as well).
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${LIBRARY}: no name table in the export table")
endif()
string(SUBSTRING "${dump}" ${at} -1 names_part)
string(REGEX REPLACE "\n[ \t]*\n.*" "" names_part "${names_part}")
string(REGEX MATCHALL "\\[ *[0-9]+\\]( \\+base\\[ *[0-9]+\\])? [A-Za-z_@?$][^\n]*" entries "${names_part}")

set(found "")
foreach(entry IN LISTS entries)
  if(entry MATCHES "\\+base\\[ *([0-9]+)\\] ([^ \n]+)")
    set(ordinal ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
  elseif(entry MATCHES "\\[ *([0-9]+)\\] ([^ \n]+)")
    math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
    set(name ${CMAKE_MATCH_2})
  endif()
  list(APPEND found "${name}=${ordinal}")
endforeach()

list(SORT found)
set(expected ${EXPECTED})
list(SORT expected)
message(STATUS "${LIBRARY} exports: ${found}")
if(NOT "${found}" STREQUAL "${expected}")
  message(FATAL_ERROR "${LIBRARY} exports ${found}, expected exactly ${expected}")
endif()
