# The Windows package: `cpack -G ZIP` makes odi-tools-VERSION-win64.zip, holding the programs,
# the README and the manual pages as HTML.
find_program(ODI_MANDOC mandoc)
find_program(ODI_GROFF groff)
if(ODI_MANDOC)
  set(ODI_RENDER_HTML ${ODI_MANDOC} -Thtml)
elseif(ODI_GROFF)
  set(ODI_RENDER_HTML ${ODI_GROFF} -man -Thtml)
endif()
# Debian's groff-base has a groff without the html device: tried on one page here, so that a
# missing device is said now and not by the build of the first page.
if(ODI_RENDER_HTML)
  list(GET ODI_MAN_SOURCES 0 odi_first_page)
  execute_process(COMMAND ${ODI_RENDER_HTML} ${odi_first_page}
    RESULT_VARIABLE odi_render_status OUTPUT_QUIET ERROR_QUIET)
  if(NOT odi_render_status EQUAL 0)
    unset(ODI_RENDER_HTML)
  endif()
endif()
if(NOT ODI_RENDER_HTML)
  message(FATAL_ERROR "groff with its html device, or mandoc, is needed to render the manual "
                      "pages for the zip (Debian: apt-get install groff)")
endif()

# Every page in man/ (ODI_MAN_SOURCES), as the Linux install takes them.
set(ODI_HTML_PAGES)
foreach(source ${ODI_MAN_SOURCES})
  get_filename_component(page ${source} NAME_WE)
  set(html ${PROJECT_BINARY_DIR}/man/${page}.html)
  add_custom_command(OUTPUT ${html}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "\"$@\" > \"$0\"" ${html} ${ODI_RENDER_HTML} ${source}
    DEPENDS ${source}
    VERBATIM)
  list(APPEND ODI_HTML_PAGES ${html})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${ODI_HTML_PAGES})
install(FILES ${ODI_HTML_PAGES} DESTINATION man)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
if(ODI_WEB_PAGE_FILE)
  install(FILES ${ODI_WEB_PAGE_FILE} DESTINATION .)
endif()

# Packing takes what the build made and builds nothing itself: a test packs the zip while other
# tests run the programs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME odi-tools)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make and fill ORION floppy-disk images (.ODI)")
set(CPACK_PACKAGE_FILE_NAME odi-tools-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# The programs as shipped: without the debugging information of the build.
set(CPACK_STRIP_FILES ON)
include(CPack)
