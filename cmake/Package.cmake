# What `cmake --install` lays out and CPack archives: one folder that a user drops into the
# host's plug-in folder as it is.
#
#   plugins/mirelda_viewport/
#     mirelda_viewport.xdl64 (Windows) | mirelda_viewport.so     the module
#     README.md  CHANGELOG.md
#     include/mirelda_viewport.h  include/mirelda_viewport_find.h
#     include/mirelda_viewport_caller.hpp
#     python/mirelda_viewport.py  python/mirelda_emulated_host.py
#     cmake/mirelda_viewport-config.cmake  cmake/mirelda_viewport-config-version.cmake
#     pkgconfig/mirelda_viewport.pc                               for the callers' builds
#     emulated_host/                                              to test a caller with
#       mirelda-host[.exe]  mirelda_emulated_host.dll | .so  include/mirelda_emulated_host.h
#       libmirelda_emulated_host.dll.a (Windows)
#
# The host loads only the module; the rest is for the people who write its callers.
set(plugin_dir plugins/${PROJECT_NAME})
set(host_dir ${plugin_dir}/emulated_host)

install(TARGETS mirelda_viewport LIBRARY DESTINATION ${plugin_dir} COMPONENT module)

# Not in the release archive: an archive of its own, to unpack over it when debugging.
if(MIRELDA_SEPARATE_DEBUG_FILE)
  install(FILES $<TARGET_FILE:mirelda_viewport>.debug DESTINATION ${plugin_dir}
          COMPONENT debug EXCLUDE_FROM_ALL)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/include/mirelda_viewport.h
              ${PROJECT_SOURCE_DIR}/include/mirelda_viewport_find.h
              ${PROJECT_SOURCE_DIR}/include/mirelda_viewport_caller.hpp
        DESTINATION ${plugin_dir}/include COMPONENT callers)
# The built copies: the caller carries the version; the embeddable host's binding finds the
# host library in emulated_host/ beside python/.
install(FILES ${CMAKE_BINARY_DIR}/python/mirelda_viewport.py
              ${CMAKE_BINARY_DIR}/python/mirelda_emulated_host.py
        DESTINATION ${plugin_dir}/python COMPONENT callers)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${plugin_dir} COMPONENT callers)

# With the DLL, its import library, which the CMake package links through: GNU ld also
# links against the DLL itself, but LLD (llvm-mingw's linker) takes only an import library.
install(TARGETS mirelda-host mirelda_emulated_host_shared
        RUNTIME DESTINATION ${host_dir} COMPONENT emulated_host
        LIBRARY DESTINATION ${host_dir} COMPONENT emulated_host
        ARCHIVE DESTINATION ${host_dir} COMPONENT emulated_host)
install(FILES ${PROJECT_SOURCE_DIR}/emulated_host/include/mirelda_emulated_host.h
        DESTINATION ${host_dir}/include COMPONENT emulated_host)

# The plug-in folder is the prefix of a CMake package and of a pkg-config file, each of
# which finds the folder from its own place in it. The file names once the targets are
# generated, the rest now.
set(package_dir ${CMAKE_BINARY_DIR}/package)
if(WIN32)
  set(host_link_property
      [[IMPORTED_IMPLIB "${_mirelda_viewport_folder}/emulated_host/$<TARGET_LINKER_FILE_NAME:mirelda_emulated_host_shared>"]])
else()
  set(host_link_property [[IMPORTED_SONAME "$<TARGET_SONAME_FILE_NAME:mirelda_emulated_host_shared>"]])
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/${PROJECT_NAME}-config.cmake.in
               ${package_dir}/${PROJECT_NAME}-config.cmake.in @ONLY)
file(GENERATE OUTPUT ${package_dir}/${PROJECT_NAME}-config.cmake
     INPUT ${package_dir}/${PROJECT_NAME}-config.cmake.in)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${package_dir}/${PROJECT_NAME}-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${package_dir}/${PROJECT_NAME}-config.cmake
              ${package_dir}/${PROJECT_NAME}-config-version.cmake
        DESTINATION ${plugin_dir}/cmake COMPONENT callers)
set(pc_libs "")
foreach(library IN LISTS CMAKE_DL_LIBS)
  string(APPEND pc_libs " -l${library}")
endforeach()
string(STRIP "${pc_libs}" pc_libs)
configure_file(${PROJECT_SOURCE_DIR}/cmake/${PROJECT_NAME}.pc.in ${package_dir}/${PROJECT_NAME}.pc @ONLY)
install(FILES ${package_dir}/${PROJECT_NAME}.pc DESTINATION ${plugin_dir}/pkgconfig COMPONENT callers)

# One archive per platform, named by the release, unpacked straight into the host's folder.
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" platform)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${platform})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
