# A release build without sanitizers is optimised across its files at link time: a book frame's
# road runs from a venue's reader through the core's encoder into the IPN server, three libraries
# the compiler otherwise optimises one at a time. GCC's link-time code is read by the default
# linker and gold, not by lld (see Linker.cmake).
set(TAVRO_LINK_TIME_OPTIMIZATION OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT TAVRO_SANITIZE)
  include(CheckIPOSupported)
  check_ipo_supported(RESULT TAVRO_LINK_TIME_OPTIMIZATION LANGUAGES CXX)
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ${TAVRO_LINK_TIME_OPTIMIZATION})
endif()
