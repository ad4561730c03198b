# mirelda_version_resource(<target> <description>)
# On Windows, compiles a version resource into <target>: the project's version, the
# description, and the target's own file name as its original file name, so that
# Explorer and installers can tell one release of the file from another.
if(WIN32)
  enable_language(RC)
endif()

function(mirelda_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(file_type VFT_APP)
  else()
    set(file_type VFT_DLL)
  endif()
  # The version and description now; the file names once the targets are generated.
  set(dir ${CMAKE_BINARY_DIR}/version_resources)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${dir}/${target}.rc.in @ONLY)
  file(GENERATE OUTPUT ${dir}/${target}.rc INPUT ${dir}/${target}.rc.in)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
endfunction()
