# Test executables and their registration with ctest.
#
# tavro_test_suite(<folder> LIBRARIES <library>... [THREADS] [PRODUCT])
#   Builds tests/<folder>/*.cpp (not its subfolders: a venue's folder is a suite of its own) into
#   test_<label> (<label> is <folder> with "/" as "_"), linked with the given libraries and
#   the test support, and registers its tests with ctest under the label <label>.
#   THREADS: its tests cross threads, so under ThreadSanitizer (TAVRO_SANITIZE=thread) it is part
#   of the default build and of the test run; every other suite is left out of such a tree. Even
#   then such a tree builds only the suite's files that reach something running on threads of its
#   own or in another process (`tavro_reaches_threads`, cmake/IncludeWalk.cmake): a test file
#   (*_test.cpp) of a pure reader or formatter is left to the AddressSanitizer tree.
#   PRODUCT: its tests start the product executable and the build with a test venue.
#
# A program's tests are dealt out to shards of about TAVRO_TESTS_PER_SHARD tests, and each shard is
# one ctest test, run as one process: under the sanitizers a process's start and the leak check at
# its end cost about a second, more than most tests. Tests are listed when ctest runs, so a new
# test is registered without a new configure. To run one test or suite, run the program with
# --gtest_filter.

include(${CMAKE_CURRENT_LIST_DIR}/IncludeWalk.cmake)

set(TAVRO_TEST_TIMEOUT 120 CACHE STRING "Seconds one test may take; a suite gets this plus a quarter of it per further test")
set(TAVRO_TESTS_PER_SHARD 25 CACHE STRING "Tests of one program run by one ctest test")
set(_TAVRO_SHARD_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/GTestShards.cmake")
# The trust store of every test process: one certificate that signs nothing the tests serve. A TLS
# client loads its trust store when it is made, and the system's, some 140 authorities, took a
# third of the thread-crossing suites' time under ThreadSanitizer. A test that trusts a test
# authority points SSL_CERT_FILE at it (tests/support/trusted_authority.hpp) as before.
set(_TAVRO_TEST_TRUST_FILE "${PROJECT_SOURCE_DIR}/tests/support/unrelated-authority.pem")

function(tavro_test_suite folder)
  cmake_parse_arguments(PARSE_ARGV 1 suite "THREADS;PRODUCT" "" "LIBRARIES")
  if(TAVRO_SANITIZE STREQUAL "thread" AND NOT suite_THREADS)
    return()
  endif()
  set(root "${CMAKE_CURRENT_SOURCE_DIR}")
  file(GLOB sources CONFIGURE_DEPENDS "${root}/${folder}/*.cpp")
  # Files of the shared test libraries that live beside a suite's tests.
  list(REMOVE_ITEM sources ${TAVRO_TEST_PRODUCT_SOURCES} ${TAVRO_TEST_SUPPORT_SOURCES})
  if(TAVRO_SANITIZE STREQUAL "thread")
    set(crossing)
    foreach(source IN LISTS sources)
      tavro_reaches_threads("${source}" reaches_threads)
      if(reaches_threads OR NOT source MATCHES "_test\\.cpp$")
        list(APPEND crossing "${source}")
      endif()
    endforeach()
    set(sources ${crossing})
  endif()
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" label "${folder}")
  set(name "test_${label}")
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE "${root}")
  target_link_libraries(${name} PRIVATE ${suite_LIBRARIES} tavro_test_support
    GTest::gtest GTest::gmock GTest::gtest_main
    Boost::headers Boost::url Boost::system OpenSSL::SSL OpenSSL::Crypto SQLite::SQLite3)
  target_compile_definitions(${name} PRIVATE TAVRO_TEST_DATA_DIR="${root}/${folder}")
  if(suite_PRODUCT)
    target_link_libraries(${name} PRIVATE tavro_test_product)
  endif()
  set_property(TARGET ${name} PROPERTY TAVRO_THREAD_TREE ${suite_THREADS})
  tavro_register_shards(${name} ${label})
endfunction()

# Registers, when ctest runs, the shards of `target`'s tests, labelled `label`.
function(tavro_register_shards target label)
  set(listed "${CMAKE_CURRENT_BINARY_DIR}/${target}_shards.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(EXISTS \"$<TARGET_FILE:${target}>\")
  if(NOT EXISTS \"${listed}\" OR NOT \"${listed}\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\")
    execute_process(COMMAND \"${CMAKE_COMMAND}\"
      -D \"EXECUTABLE=$<TARGET_FILE:${target}>\" -D \"LABEL=${label}\"
      -D \"WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}\" -D \"TIMEOUT=${TAVRO_TEST_TIMEOUT}\"
      -D \"PER_SHARD=${TAVRO_TESTS_PER_SHARD}\" -D \"OUTPUT=${listed}\"
      -D \"TRUST_FILE=${_TAVRO_TEST_TRUST_FILE}\"
      -P \"${_TAVRO_SHARD_SCRIPT}\"
      RESULT_VARIABLE listing)
    if(NOT listing EQUAL 0)
      file(REMOVE \"${listed}\")
      add_test(${target}_NOT_LISTED ${target}_NOT_LISTED)
    endif()
  endif()
  if(EXISTS \"${listed}\")
    include(\"${listed}\")
  endif()
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# In a ThreadSanitizer tree the default build is what the thread-crossing suites need and the
# benchmarks (compiled there, where Beast costs a third of what it costs under ASan and UBSan):
# every other target of `folder` and below is left out of `all`.
function(tavro_thread_tree_scope folder)
  get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(wanted ${target} TAVRO_THREAD_TREE)
    if(NOT wanted)
      set_property(TARGET ${target} PROPERTY EXCLUDE_FROM_ALL ON)
    endif()
  endforeach()
  get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    tavro_thread_tree_scope("${subfolder}")
  endforeach()
endfunction()
