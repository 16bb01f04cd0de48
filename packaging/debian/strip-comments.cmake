# Run by cpack on the staged files: drops the .comment section of every program.
file(GLOB programs ${CPACK_TEMPORARY_DIRECTORY}${CPACK_ODI_BINDIR}/*)
foreach(program ${programs})
  execute_process(COMMAND ${CPACK_ODI_STRIP} --remove-section=.comment ${program}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CPACK_ODI_STRIP} failed on ${program}")
  endif()
endforeach()
