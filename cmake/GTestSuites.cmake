# cmake -D EXECUTABLE=<program> -D LABEL=<label> -D WORKING_DIRECTORY=<folder> -D TIMEOUT=<s>
#       -D OUTPUT=<file> -P GTestSuites.cmake
# Lists the tests of a GoogleTest program and writes to OUTPUT one ctest test per suite:
# "<LABEL>:<suite>" runs `<program> --gtest_filter=<suite>.*`. A suite may take TIMEOUT seconds
# plus a quarter of that for each test past its first; its cost (the number of its tests) lets
# ctest start the larger suites first.
execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}" TIMEOUT 60
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}${errors}")
endif()

# A suite line is its name, a dot and perhaps "  # TypeParam = ..."; a test line starts with two
# spaces. Parameter values in the comments may hold any character, so they are cut first.
string(REGEX REPLACE "[ ]+#[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(line MATCHES "^  [^ ]" AND DEFINED suite)
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()

set(script "")
foreach(suite IN LISTS suites)
  set(count ${count_${suite}})
  math(EXPR seconds "${TIMEOUT} + (${count} - 1) * ${TIMEOUT} / 4")
  string(APPEND script
    "add_test([==[${LABEL}:${suite}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${LABEL}:${suite}]==] PROPERTIES LABELS ${LABEL} TIMEOUT ${seconds}"
    " COST ${count} WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==])\n")
endforeach()
file(WRITE "${OUTPUT}" "${script}")
