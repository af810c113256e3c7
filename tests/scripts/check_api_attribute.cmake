cmake_minimum_required(VERSION 3.20)
# LEXO_API exports while the library is built and imports in a host:
#   -DCC=compiler -DINCLUDE=include dir -DWORK=scratch dir
#   -DLIB_DEFS=the library objects' definitions
#   -DHOST_DEFS=what a host linking lexo::lexo is given
# The Windows branch is seen through the preprocessor with _WIN32 defined;
# the GNU branch as this compiler builds.
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/api_probe.c "#include <lexo/lexo.h>\nLEXO_API_IS: LEXO_API\n")

function(expansion out)
  execute_process(COMMAND ${CC} -E -P ${ARGN} -I${INCLUDE} ${WORK}/api_probe.c
    OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "preprocessing lexo.h with ${ARGN} failed: ${err}")
  endif()
  string(REGEX MATCH "LEXO_API_IS:[^\n]*" line "${text}")
  string(REPLACE "LEXO_API_IS:" "" line "${line}")
  string(STRIP "${line}" line)
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

set(failures "")
expansion(win_lib -D_WIN32 -DLEXO_BUILDING)
if(NOT win_lib STREQUAL "__declspec(dllexport)")
  list(APPEND failures "building the library on Windows: LEXO_API is '${win_lib}', expected __declspec(dllexport)")
endif()
expansion(win_host -D_WIN32)
if(NOT win_host STREQUAL "__declspec(dllimport)")
  list(APPEND failures "a Windows host: LEXO_API is '${win_host}', expected __declspec(dllimport)")
endif()
foreach(defs "" "-DLEXO_BUILDING")
  expansion(gnu ${defs})
  if(NOT gnu STREQUAL "__attribute__((visibility(\"default\")))")
    list(APPEND failures "GNU compiler (${defs}): LEXO_API is '${gnu}', expected default visibility")
  endif()
endforeach()

if(NOT "LEXO_BUILDING" IN_LIST LIB_DEFS)
  list(APPEND failures "the library's objects are not built with LEXO_BUILDING (they have: ${LIB_DEFS})")
endif()
if("LEXO_BUILDING" IN_LIST HOST_DEFS)
  list(APPEND failures "hosts of lexo::lexo are given LEXO_BUILDING")
endif()

if(failures)
  string(REPLACE ";" "\n  " text "${failures}")
  message(FATAL_ERROR "LEXO_API:\n  ${text}")
endif()
message(STATUS "LEXO_API: exports in the library, imports in hosts")
