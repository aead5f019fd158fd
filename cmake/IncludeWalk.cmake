# What a source file reaches through its includes: directly, or through a quoted include found
# beside it or from the project's include roots. Answers are kept per file.
#
# tavro_reaches_threads(<file> <result>) sets <result> to ON when <file> reaches something that
#   runs on threads of its own or in another process: <thread>, <future>, <condition_variable>,
#   Beast or Asio, or a header of the test support (tests/support/, tests/app/) other than its
#   plain helpers below.

set(_TAVRO_THREAD_HEADERS "^(thread|future|condition_variable|boost/(asio|beast)[/.].*)$")
# Test-support headers that start no thread and no process.
set(_TAVRO_PLAIN_SUPPORT fixture_reader.hpp guarded.hpp manual_clock.hpp temporary_folder.hpp
  waits.hpp)

function(_tavro_thread_support header result)
  set(${result} OFF PARENT_SCOPE)
  if(header MATCHES "^${PROJECT_SOURCE_DIR}/tests/(support|app)/")
    get_filename_component(name "${header}" NAME)
    if(NOT name IN_LIST _TAVRO_PLAIN_SUPPORT)
      set(${result} ON PARENT_SCOPE)
    endif()
  endif()
endfunction()

function(tavro_reaches_threads file result)
  set(key "TAVRO_REACHES_THREADS:${file}")
  get_property(known GLOBAL PROPERTY "${key}" SET)
  if(known)
    get_property(answer GLOBAL PROPERTY "${key}")
    set(${result} ${answer} PARENT_SCOPE)
    return()
  endif()
  # Marked before the walk, so that headers including each other end it.
  set_property(GLOBAL PROPERTY "${key}" OFF)
  set(answer OFF)
  get_filename_component(folder "${file}" DIRECTORY)
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    if(line MATCHES "<([^>]+)>")
      if(CMAKE_MATCH_1 MATCHES "${_TAVRO_THREAD_HEADERS}")
        set(answer ON)
      endif()
    elseif(line MATCHES "\"([^\"]+)\"")
      set(name "${CMAKE_MATCH_1}")
      foreach(root "${folder}" "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests")
        if(EXISTS "${root}/${name}")
          get_filename_component(header "${root}/${name}" ABSOLUTE)
          _tavro_thread_support("${header}" answer)
          if(NOT answer)
            tavro_reaches_threads("${header}" answer)
          endif()
          break()
        endif()
      endforeach()
    endif()
    if(answer)
      break()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY "${key}" ${answer})
  set(${result} ${answer} PARENT_SCOPE)
endfunction()
