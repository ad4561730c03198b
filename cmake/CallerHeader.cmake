# Reads from the callers' header (include/mirelda_viewport.h), where they are written once:
#   MIRELDA_MODULE_FILE_NAME_WINDOWS   the module's file name on Windows
#   MIRELDA_MODULE_FILE_NAME_POSIX     its file name elsewhere
#   MIRELDA_MODULE_FILE_NAME           the one of the platform being built for
function(mirelda_read_caller_header file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  foreach(platform WINDOWS POSIX)
    set(name MIRELDA_MODULE_FILE_NAME_${platform})
    file(STRINGS ${file} line REGEX "^#define ${name} \"[A-Za-z0-9_.-]+\"$")
    if(NOT line MATCHES "^#define ${name} \"([A-Za-z0-9_.-]+)\"$")
      message(FATAL_ERROR "${file}: needs one line '#define ${name} \"file name\"'")
    endif()
    set(${name} ${CMAKE_MATCH_1} PARENT_SCOPE)
    set(${platform} ${CMAKE_MATCH_1})
  endforeach()
  if(WIN32)
    set(MIRELDA_MODULE_FILE_NAME ${WINDOWS} PARENT_SCOPE)
  else()
    set(MIRELDA_MODULE_FILE_NAME ${POSIX} PARENT_SCOPE)
  endif()
endfunction()
