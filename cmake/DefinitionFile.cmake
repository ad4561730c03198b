# The files in project/ are lines of words: blank lines and lines starting with # say
# nothing. mirelda_read_definition_lines(file out_var) gives the others, stripped.
function(mirelda_read_definition_lines file out_var)
  file(STRINGS ${file} lines)
  set(kept "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(NOT line STREQUAL "" AND NOT line MATCHES "^#")
      list(APPEND kept "${line}")
    endif()
  endforeach()
  set(${out_var} ${kept} PARENT_SCOPE)
endfunction()
