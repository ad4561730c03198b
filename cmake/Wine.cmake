# Under a cross build with tests, the runner for Windows programs and the prefix it uses.
# The prefix is made once, by the build, so that the first test (and GoogleTest's listing
# of tests) never meets a cold one.
if(NOT CMAKE_CROSSCOMPILING OR NOT WIN32 OR NOT MIRELDA_BUILD_TESTS)
  return()
endif()
find_program(MIRELDA_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(MIRELDA_WINE NAMES wine64 wine)
find_program(MIRELDA_WINESERVER NAMES wineserver PATHS /usr/lib/wine)
if(NOT MIRELDA_WINE OR NOT MIRELDA_WINESERVER)
  message(FATAL_ERROR "Wine is needed to run the Windows tests (Debian: wine64)")
endif()
set(MIRELDA_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# Wine links the prefix's user folders to HOME and files menu entries under it: give it
# one of its own.
set(MIRELDA_WINE_HOME ${CMAKE_BINARY_DIR}/winehome)
file(MAKE_DIRECTORY ${MIRELDA_WINE_HOME})
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
               WORLD_READ WORLD_EXECUTE)
# Made without the runner's lingering server: the build waits for every Wine process to
# end, so that none of them keeps the build's output open.
set(wine_env WINEPREFIX=${MIRELDA_WINE_PREFIX} HOME=${MIRELDA_WINE_HOME} WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d)
add_custom_command(OUTPUT ${MIRELDA_WINE_PREFIX}/.made
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY ${wine_env}
          ${MIRELDA_WINE} wineboot --init
  COMMAND ${CMAKE_COMMAND} -E env ${wine_env} ${MIRELDA_WINESERVER} -w
  COMMAND ${CMAKE_COMMAND} -E touch ${MIRELDA_WINE_PREFIX}/.made
  COMMENT "Making the Wine prefix"
  VERBATIM)
add_custom_target(mirelda_wine_prefix ALL DEPENDS ${MIRELDA_WINE_PREFIX}/.made)
