# cmake -DNM=<nm> -DMODULE=<library> [-DEXPECTED=name|name...] -P check_exports.cmake
# A library's dynamic symbol table must offer exactly the names its users look up: by
# default the module's export list (project/exports.txt), which the host and its callers
# resolve.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
                OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(names "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    list(APPEND names ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT names)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/ModuleExports.cmake)
mirelda_expected_exports("${EXPECTED}" expected)
list(SORT expected)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exports of ${MODULE}: '${names}', expected '${expected}'")
endif()
message(STATUS "exports: ${names}")
