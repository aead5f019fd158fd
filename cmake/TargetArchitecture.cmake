# The processor the build's code is compiled for: TAVRO_TARGET_ARCH, a -march value of the
# compiler ("native": the processor of the machine that builds; "x86-64-v3", "znver3", ...; empty:
# the compiler's default, any x86-64 processor). A release build without sanitizers targets the
# machine that builds it, since the release tree is built on the machine that runs it; every other
# build stays generic.
#
# Every program of the tree starts with a check, compiled for any x86-64 processor, that the
# processor it runs on has every extension the target gave the compiler; a program built for a
# newer processor stops there with a message naming what is missing.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT TAVRO_SANITIZE)
  set(_tavro_default_arch native)
else()
  set(_tavro_default_arch "")
endif()
set(TAVRO_TARGET_ARCH "${_tavro_default_arch}" CACHE STRING
  "The -march value the code is compiled for (native, x86-64-v3, ...); empty for the compiler's default")

# Made before the target's flags are added, so that it is compiled without them.
add_library(tavro_processor_check OBJECT ${PROJECT_SOURCE_DIR}/app/processor/processor_check.cpp)
# Kept out of the link-time optimisation, which could bring the target's code into it.
set_property(TARGET tavro_processor_check PROPERTY INTERPROCEDURAL_OPTIMIZATION OFF)
target_include_directories(tavro_processor_check PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(tavro_processor_check PRIVATE
  TAVRO_TARGET_ARCH="${TAVRO_TARGET_ARCH}")
set_property(TARGET tavro_processor_check PROPERTY TAVRO_THREAD_TREE ON)

if(TAVRO_TARGET_ARCH)
  add_compile_options(-march=${TAVRO_TARGET_ARCH})
endif()

add_library(tavro_target_features OBJECT ${PROJECT_SOURCE_DIR}/app/processor/target_features.cpp)
target_include_directories(tavro_target_features PRIVATE ${PROJECT_SOURCE_DIR})
set_property(TARGET tavro_target_features PROPERTY TAVRO_THREAD_TREE ON)

# Puts the check into every program defined in `folder` and below.
function(tavro_check_processor_at_start folder)
  get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:tavro_processor_check>
        $<TARGET_OBJECTS:tavro_target_features>)
    endif()
  endforeach()
  get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    tavro_check_processor_at_start("${subfolder}")
  endforeach()
endfunction()
