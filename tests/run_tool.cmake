# cmake -DTOOL=<mirelda-host> [-DEMULATOR=<runner>] -DARGS=<;-list> -DEXIT=<n>
#       [-DFIRST_LINE=<text>] [-DSTDERR_MATCH=<regex>] [-DOUT_FILE=<path>] [-DNO_FILE=<path>]
#       -P run_tool.cmake
# Runs the tool once and checks its exit status, the first line it printed, what it said
# on standard error and which files it left.
if(DEFINED OUT_FILE)
  file(REMOVE ${OUT_FILE})
endif()
if(DEFINED NO_FILE)
  file(REMOVE ${NO_FILE})
endif()
string(REPLACE "|" ";" ARGS "${ARGS}")
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
execute_process(COMMAND ${EMULATOR} ${TOOL} ${ARGS}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
string(REPLACE "\r" "" out "${out}")
if(NOT status STREQUAL EXIT)
  message(FATAL_ERROR "exit status ${status}, expected ${EXIT}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(DEFINED FIRST_LINE)
  string(REGEX MATCH "^[^\n]*" first "${out}")
  if(NOT first STREQUAL FIRST_LINE)
    message(FATAL_ERROR "first line '${first}', expected '${FIRST_LINE}'")
  endif()
endif()
if(DEFINED STDERR_MATCH AND NOT err MATCHES "${STDERR_MATCH}")
  message(FATAL_ERROR "stderr does not match '${STDERR_MATCH}':\n${err}")
endif()
if(DEFINED OUT_FILE AND NOT EXISTS ${OUT_FILE})
  message(FATAL_ERROR "${OUT_FILE} was not written")
endif()
if(DEFINED NO_FILE AND EXISTS ${NO_FILE})
  message(FATAL_ERROR "${NO_FILE} was written")
endif()
