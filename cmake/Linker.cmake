# The fastest linker the compiler can use: lld, else gold (part of binutils). Either links the
# large sanitized test programs in a fraction of the default linker's time, lld in about half of
# gold's.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TAVRO_LINKER_LLD)
if(TAVRO_LINKER_LLD)
  add_link_options(-fuse-ld=lld)
else()
  check_linker_flag(CXX -fuse-ld=gold TAVRO_LINKER_GOLD)
  if(TAVRO_LINKER_GOLD)
    add_link_options(-fuse-ld=gold)
  endif()
endif()
