# The headers callers' authors build against, read for what is written once in them.
#
# mirelda_read_caller_header(file) reads the callers' header (include/mirelda_viewport.h):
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

# mirelda_read_emulated_host_header(file) reads the embeddable host's header
# (emulated_host/include/mirelda_emulated_host.h) into
#   MIRELDA_EMULATED_HOST_FUNCTIONS   the functions it declares, in order: what the host's
#                                     library exports, and all it exports
function(mirelda_read_emulated_host_header file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} text)
  string(REGEX MATCHALL "MIRELDA_HOST_API[^(;]*[ *\n](MireldaHost[A-Za-z]+)\\(" declarations "${text}")
  set(functions "")
  foreach(declaration IN LISTS declarations)
    string(REGEX MATCH "MireldaHost[A-Za-z]+\\($" function "${declaration}")
    string(REPLACE "(" "" function "${function}")
    list(APPEND functions ${function})
  endforeach()
  if(functions STREQUAL "")
    message(FATAL_ERROR "${file}: declares no MIRELDA_HOST_API function")
  endif()
  set(MIRELDA_EMULATED_HOST_FUNCTIONS ${functions} PARENT_SCOPE)
endfunction()
