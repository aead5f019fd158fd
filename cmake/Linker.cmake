# gold (part of binutils) when the compiler can use it: it links the large sanitized test programs
# in a fraction of the default linker's time.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=gold TAVRO_LINKER_GOLD)
if(TAVRO_LINKER_GOLD)
  add_link_options(-fuse-ld=gold)
endif()
