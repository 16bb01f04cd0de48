# The web page in a native build (ODI_WEB_PAGE): the same tree built again with Debian's
# emscripten, in web-page/ under this build, every time this one builds (quick when nothing
# changed), so the page installed is always the one of these sources. The page's own tests are
# the web preset's.
include(ExternalProject)
set(ODI_EMSCRIPTEN_TOOLCHAIN /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake
  CACHE FILEPATH "emscripten's CMake toolchain file, for the web page")
if(NOT EXISTS ${ODI_EMSCRIPTEN_TOOLCHAIN})
  message(FATAL_ERROR "ODI_WEB_PAGE needs emscripten (${ODI_EMSCRIPTEN_TOOLCHAIN}): "
                      "apt-get install emscripten, or configure with -DODI_WEB_PAGE=OFF")
endif()
set(odi_web_build ${PROJECT_BINARY_DIR}/web-page)
set(ODI_WEB_PAGE_FILE ${odi_web_build}/odi-tools.html)
ExternalProject_Add(odi_web_page
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${odi_web_build}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${ODI_EMSCRIPTEN_TOOLCHAIN}
    -DCMAKE_BUILD_TYPE=Release
    -DODI_WERROR=${ODI_WERROR}
    -DODI_WEB_TESTS=OFF
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${ODI_WEB_PAGE_FILE})
