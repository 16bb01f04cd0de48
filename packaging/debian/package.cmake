# The Debian package (cpack -G DEB in the build folder), made to pass lintian.
set(ODI_DEBIAN ${CMAKE_CURRENT_LIST_DIR})

# The project packages itself, so the package is native: its version is the project's, and its
# changelog is changelog.gz, the name Debian gives a native package's changelog.
# The changelog's newest entry names the version; a release that forgets it fails here.
file(STRINGS ${ODI_DEBIAN}/changelog ODI_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT ODI_CHANGELOG_TOP MATCHES "^odi-tools \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog does not start with version ${PROJECT_VERSION}")
endif()

# Debian keeps changelogs compressed without a name or time stamp, so builds are reproducible.
set(ODI_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${ODI_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${ODI_DEBIAN}/changelog ${ODI_CHANGELOG_GZ}
  DEPENDS ${ODI_DEBIAN}/changelog
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${ODI_CHANGELOG_GZ})
install(FILES ${ODI_CHANGELOG_GZ} ${ODI_DEBIAN}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${ODI_DEBIAN}/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME odi-tools)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME odi-tools)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make, fill, list and check ORION floppy-disk images (.ODI)")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${ODI_DEBIAN}/description)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Then the compiler's name, which the C runtime's objects bring along, as Debian strips it.
set(CPACK_ODI_STRIP ${CMAKE_STRIP})
set(CPACK_ODI_BINDIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR})
set(CPACK_PRE_BUILD_SCRIPTS ${ODI_DEBIAN}/strip-comments.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "odi-tools developers <odi-tools@users.noreply.github.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
# The libraries the programs link, at the versions their symbols need; where dpkg-shlibdeps is
# missing, the C library of the oldest Debian the build has been tried on.
find_program(ODI_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ODI_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cpmtools")
# dskmount, where it is built, unmounts with FUSE 3's fusermount3.
if(TARGET dskmount)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fuse3")
endif()
include(CPack)
