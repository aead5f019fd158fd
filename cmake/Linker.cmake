# The fastest linker the compiler can use: lld, else gold (part of binutils). Either links the
# large sanitized test programs in a fraction of the default linker's time, lld in about half of
# gold's. GCC's link-time optimisation needs gold: lld cannot read GCC's link-time code.
include(CheckLinkerFlag)
set(_tavro_use_lld OFF)
if(NOT (TAVRO_LINK_TIME_OPTIMIZATION AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"))
  check_linker_flag(CXX -fuse-ld=lld TAVRO_LINKER_LLD)
  set(_tavro_use_lld ${TAVRO_LINKER_LLD})
endif()
if(_tavro_use_lld)
  add_link_options(-fuse-ld=lld)
else()
  check_linker_flag(CXX -fuse-ld=gold TAVRO_LINKER_GOLD)
  if(TAVRO_LINKER_GOLD)
    add_link_options(-fuse-ld=gold)
  endif()
endif()
