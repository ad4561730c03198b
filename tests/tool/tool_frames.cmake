# cmake -DTOOL=<mirelda-host> [-DEMULATOR=<runner>] -DARGS=<|-list> -DFRAME=<n> -DWORK=<folder>
#       -P tool_frames.cmake
# Runs `capture ARGS --frame FRAME --raw FILE` twice and once more with the next frame, and
# asks of them the same bytes for the same frame and others for the next: the frame the tool
# is given is the picture it serves.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" ARGS "${ARGS}")
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
math(EXPR next "${FRAME} + 1")
set(runs "again|${FRAME}" "first|${FRAME}" "next|${next}")
foreach(run IN LISTS runs)
  string(REPLACE "|" ";" run "${run}")
  list(GET run 0 name)
  list(GET run 1 frame)
  set(raw ${WORK}/frames_${name}.raw)
  file(REMOVE ${raw})
  execute_process(COMMAND ${EMULATOR} ${TOOL} capture ${ARGS} --frame ${frame} --raw ${raw}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT EXISTS ${raw})
    message(FATAL_ERROR "frame ${frame}: exit status ${status}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/frames_first.raw ${WORK}/frames_again.raw
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "frame ${FRAME} gave other bytes the second time")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/frames_first.raw ${WORK}/frames_next.raw
                RESULT_VARIABLE differ)
if(differ EQUAL 0)
  message(FATAL_ERROR "frames ${FRAME} and ${next} gave the same bytes")
endif()
message(STATUS "frame ${FRAME}: the same bytes again, other bytes at frame ${next}")
