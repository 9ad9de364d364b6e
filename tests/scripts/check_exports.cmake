# Checks the dynamic symbol table and the SONAME of a shared library:
#   cmake -DLIBRARY=libquorzel.so -DNM=nm -DREADELF=readelf -DSONAME=libquorzel.so.1
#         -P check_exports.cmake
# Fails unless every defined dynamic symbol is a function named qz_* (and there is at least one),
# and the SONAME is SONAME.
foreach(var LIBRARY NM READELF SONAME)
  if(NOT ${var})
    message(FATAL_ERROR "check_exports.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${LIBRARY} failed (${rc}): ${errors}")
endif()

# Lines read "<address> <type> <name>[@version]"; type T is a function in the text section.
string(REPLACE "\n" ";" lines "${symbols}")
set(functions "")
set(foreign "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^[0-9a-fA-F]* *T (qz_[A-Za-z0-9_]+)(@.*)?$")
    list(APPEND functions "${CMAKE_MATCH_1}")
  else()
    list(APPEND foreign "${line}")
  endif()
endforeach()
if(foreign)
  list(JOIN foreign "\n  " foreign_text)
  message(FATAL_ERROR "${LIBRARY} exports symbols other than qz_* functions:\n  ${foreign_text}")
endif()
if(NOT functions)
  message(FATAL_ERROR "${LIBRARY} exports no qz_* function")
endif()

execute_process(COMMAND "${READELF}" -d "${LIBRARY}"
  OUTPUT_VARIABLE dynamic ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${LIBRARY} failed (${rc}): ${errors}")
endif()
if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[([^]\n]*)\\]")
  message(FATAL_ERROR "${LIBRARY} has no SONAME")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL SONAME)
  message(FATAL_ERROR "${LIBRARY} has the SONAME ${CMAKE_MATCH_1}, not ${SONAME}")
endif()

list(LENGTH functions count)
message(STATUS "${count} qz_* functions exported; SONAME ${SONAME}")
