# In a cross build (Windows, under wine) the whole-program tests stay Linux programs: they fork,
# drive terminals and call cpmtools. A native build of this tree, beside this one, builds them
# and points them at a folder of scripts named for this build's programs, each of which runs its
# .exe under the emulator; ctest here runs those tests too.
include(ExternalProject)
get_property(odi_programs GLOBAL PROPERTY ODI_PROGRAMS)
set(odi_wine_programs ${PROJECT_BINARY_DIR}/wine-programs)
foreach(program ${odi_programs})
  file(GENERATE OUTPUT ${odi_wine_programs}/${program}
    CONTENT "#!/bin/sh\n# ${program} of the Windows build, under wine.\nexec '${CMAKE_CROSSCOMPILING_EMULATOR}' '$<TARGET_FILE:${program}>' \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
endforeach()

set(odi_native_build ${PROJECT_BINARY_DIR}/native)
ExternalProject_Add(odi_native_tests
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${odi_native_build}
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DODI_WERROR=${ODI_WERROR}
    -DODI_TEST_PROGRAMS_DIR=${odi_wine_programs}
    -DODI_TEST_WINDOWS_PROGRAMS=ON
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  DEPENDS ${odi_programs})
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/native_tests.cmake
  "subdirs(\"${odi_native_build}/tests\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
  ${CMAKE_CURRENT_BINARY_DIR}/native_tests.cmake)

# The zip the windows workflow packs.
add_test(NAME windows_package
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows_package_test.sh ${PROJECT_BINARY_DIR}
          ${CMAKE_OBJDUMP} ${PROJECT_VERSION} ${odi_programs})
set_tests_properties(windows_package PROPERTIES ENVIRONMENT "ODI_WEB_PAGE_FILE=${ODI_WEB_PAGE_FILE}")
