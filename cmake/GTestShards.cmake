# cmake -D EXECUTABLE=<program> -D LABEL=<label> -D WORKING_DIRECTORY=<folder> -D TIMEOUT=<s>
#       -D PER_SHARD=<n> -D OUTPUT=<file> -D TRUST_FILE=<pem> -P GTestShards.cmake
# Lists the tests of a GoogleTest program and writes to OUTPUT one ctest test per shard of about
# PER_SHARD tests: "<LABEL>:<k>of<n>" runs the program with GoogleTest's sharding variables, which
# deal its tests out in turn, so the slow tests of one suite spread over the shards. A shard may
# take TIMEOUT seconds plus a quarter of that for each test past its first; its cost (the number of
# its tests) lets ctest start the larger shards first. Each shard trusts TRUST_FILE (SSL_CERT_FILE).
execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}" TIMEOUT 60
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}${errors}")
endif()

# A test line starts with two spaces; suite lines do not.
string(REGEX MATCHALL "\n  [^ \n]" tests "\n${listing}")
list(LENGTH tests count)
if(count EQUAL 0)
  file(WRITE "${OUTPUT}" "")
  return()
endif()
math(EXPR shards "(${count} + ${PER_SHARD} - 1) / ${PER_SHARD}")

set(script "")
math(EXPR last "${shards} - 1")
foreach(index RANGE ${last})
  # GoogleTest gives test i to shard i mod shards.
  math(EXPR share "(${count} - ${index} + ${shards} - 1) / ${shards}")
  math(EXPR seconds "${TIMEOUT} + (${share} - 1) * ${TIMEOUT} / 4")
  math(EXPR number "${index} + 1")
  set(name "${LABEL}:${number}of${shards}")
  string(APPEND script
    "add_test([==[${name}]==] [==[${EXECUTABLE}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES LABELS ${LABEL} TIMEOUT ${seconds}"
    " COST ${share} WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
    " ENVIRONMENT [==[GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index};"
    "SSL_CERT_FILE=${TRUST_FILE}]==])\n")
endforeach()
file(WRITE "${OUTPUT}" "${script}")
