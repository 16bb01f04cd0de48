# The Windows build, cross-compiled from Linux (cmake/mingw-w64.cmake): tests run under wine,
# GoogleTest is built from Debian's sources, and the package is a zip.

# A zip has no bin/: the programs sit at its top, beside the README. Set before anything
# (GoogleTest's sources) includes GNUInstallDirs.
set(CMAKE_INSTALL_BINDIR . CACHE PATH "Where the programs go in the zip")

# Every test program of this build runs under wine, through a script that keeps the build's own
# wine prefix.
find_program(ODI_WINE NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
find_program(ODI_WINE NAMES wine64 wine)
find_program(ODI_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine /usr/lib64/wine)
set(ODI_WINEPREFIX ${PROJECT_BINARY_DIR}/wine)
set(ODI_WINE_RUN ${PROJECT_BINARY_DIR}/wine-run)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${ODI_WINE_RUN}
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                   WORLD_READ WORLD_EXECUTE
  @ONLY)
if(ODI_TESTS AND NOT ODI_WINE)
  message(FATAL_ERROR "wine64 is needed to run the tests of the Windows build "
                      "(Debian: apt-get install wine64), or configure with -DODI_TESTS=OFF")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${ODI_WINE_RUN})

if(ODI_TESTS)
  # Debian's libgtest-dev ships the sources; the Linux builds use its compiled libraries.
  set(ODI_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
  if(NOT EXISTS ${ODI_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found at ${ODI_GTEST_SOURCE} "
                        "(Debian: apt-get install libgtest-dev)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${ODI_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# The prefix is made while building, so no test waits for it.
if(ODI_TESTS)
  add_custom_command(OUTPUT ${ODI_WINEPREFIX}/system.reg
    COMMAND ${ODI_WINE_RUN}
    COMMENT "Making the wine prefix for the tests"
    VERBATIM)
  add_custom_target(wine_prefix ALL DEPENDS ${ODI_WINEPREFIX}/system.reg)
endif()
