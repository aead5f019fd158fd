# Unity builds: each target's sources are compiled in batches of TAVRO_UNITY_BATCH files, so the
# headers they share (GoogleTest, nlohmann/json, simdjson, the core's) are parsed and their inline
# code generated once per batch instead of once per file.
#
# A source that reaches Beast or Asio (directly or through the project's own headers) stays a
# translation unit of its own: such a file alone takes a minute and more than a gigabyte to
# compile, and two of them in one batch would serialise the build and double its memory.
#
# Files of one target then share a translation unit, so a name in an anonymous namespace must be
# unique within its target; a clash shows as a redefinition error in the Unity/unity_N_cxx.cxx
# file that joins them. Rename one of the two, or share the definition through a header.

include(${CMAKE_CURRENT_LIST_DIR}/IncludeWalk.cmake)

option(TAVRO_UNITY_BUILD "Compile each target's sources in batches (unity build)" ON)
set(TAVRO_UNITY_BATCH 8 CACHE STRING "Source files per unity batch")

if(TAVRO_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${TAVRO_UNITY_BATCH})
endif()

# Keeps every Beast or Asio source of the targets defined in `folder` and below out of the batches.
function(tavro_unity_isolate_asio folder)
  get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(target_folder ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${target_folder}")
      if(path MATCHES "\\.cpp$")
        tavro_reaches("${path}" asio heavy)
        if(heavy)
          set_source_files_properties("${path}" TARGET_DIRECTORY ${target}
            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endif()
    endforeach()
  endforeach()
  get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    tavro_unity_isolate_asio("${subfolder}")
  endforeach()
endfunction()

# Compiles the given sources of the current folder on their own, out of the batches: for a file
# that defines a file-local name which another file of its target defines as well.
function(tavro_unity_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
