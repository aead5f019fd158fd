# Unity builds: each target's sources are compiled as one translation unit (or in batches of
# TAVRO_UNITY_BATCH files, 0 meaning all), so the headers they share (GoogleTest, nlohmann/json,
# simdjson, Beast and Asio, the core's) are parsed and their inline code generated once per target
# instead of once per file. On two cores, where CI runs, that total is what the build waits for:
# the targets still give the build enough units to keep both cores busy.
#
# Files of one target then share a translation unit, so a name in an anonymous namespace must be
# unique within its target; a clash shows as a redefinition error in the Unity/unity_N_cxx.cxx
# file that joins them. Rename one of the two, or share the definition through a header.

option(TAVRO_UNITY_BUILD "Compile each target's sources in batches (unity build)" ON)
set(TAVRO_UNITY_BATCH 0 CACHE STRING "Source files per unity batch, 0 for all of a target's")

if(TAVRO_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${TAVRO_UNITY_BATCH})
endif()

# Compiles the given sources of the current folder on their own, out of the batches: for a file
# that defines a file-local name which another file of its target defines as well.
function(tavro_unity_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
