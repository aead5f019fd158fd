# The commit id is passed in at configure time; the build number comes from the
# compiler's __DATE__ and __TIME__ inside the version unit.
if(NOT DEFINED TAVRO_COMMIT)
  execute_process(COMMAND git rev-parse HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE TAVRO_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET RESULT_VARIABLE tavro_git_result)
  if(NOT tavro_git_result EQUAL 0)
    set(TAVRO_COMMIT "")
  endif()
endif()
