# cmake -DREFERENCE=<linux mirelda-host> -DTOOL=<mirelda-host.exe> -DEMULATOR=<runner>
#       -DARGS=<|-list> -DWORK=<folder> -DNAME=<case> -P compare_tools.cmake
# Runs the Linux tool and the Windows tool with the same options and input, and asks of
# them the same first line, the same exit status and the same bytes in every file they
# write. In ARGS, @RAW@ and @PPM@ stand for a file of each tool's own.
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${REFERENCE}")
  message(FATAL_ERROR "no Linux tool at '${REFERENCE}' to compare the Windows one with: build it "
          "with `cmake --preset linux && cmake --build --preset linux --target mirelda-host` "
          "(`bash scripts/test.sh windows` does so when it is missing), or configure with "
          "-DMIRELDA_REFERENCE_TOOL=<a Linux mirelda-host>")
endif()
string(REPLACE "|" ";" ARGS "${ARGS}")
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")

foreach(side reference windows)
  set(args ${ARGS})
  list(TRANSFORM args REPLACE "@RAW@" "${WORK}/${NAME}.${side}.raw")
  list(TRANSFORM args REPLACE "@PPM@" "${WORK}/${NAME}.${side}.ppm")
  file(REMOVE ${WORK}/${NAME}.${side}.raw ${WORK}/${NAME}.${side}.ppm)
  if(side STREQUAL "reference")
    set(command ${REFERENCE})
  else()
    set(command ${EMULATOR} ${TOOL})
  endif()
  execute_process(COMMAND ${command} ${args} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  string(REPLACE "\r" "" out "${out}")
  string(FIND "${out}" "\n" eol)
  string(SUBSTRING "${out}" 0 ${eol} first)
  set(${side}_first "${first}")
  set(${side}_status "${status}")
endforeach()

if(NOT reference_status STREQUAL windows_status)
  message(FATAL_ERROR "exit status: Linux ${reference_status}, Windows ${windows_status}")
endif()
if(NOT reference_first STREQUAL windows_first)
  message(FATAL_ERROR "first line: Linux '${reference_first}', Windows '${windows_first}'")
endif()
foreach(kind raw ppm)
  set(a ${WORK}/${NAME}.reference.${kind})
  set(b ${WORK}/${NAME}.windows.${kind})
  if(EXISTS ${a} OR EXISTS ${b})
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a} ${b} RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
      message(FATAL_ERROR "the tools wrote different ${kind} files: ${a} ${b}")
    endif()
  endif()
endforeach()
message(STATUS "${NAME}: '${reference_first}', exit ${reference_status}, same files")
