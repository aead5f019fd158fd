find_package(Threads REQUIRED)
find_package(Boost 1.81...<1.84 CONFIG REQUIRED COMPONENTS url program_options system)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(simdjson REQUIRED)
find_package(SQLite3 REQUIRED)

# curlpp ships no CMake config and its pkg-config file has broken paths.
find_path(CURLPP_INCLUDE_DIR curlpp/cURLpp.hpp REQUIRED)
find_library(CURLPP_LIBRARY curlpp REQUIRED)
add_library(curlpp::curlpp UNKNOWN IMPORTED)
set_target_properties(curlpp::curlpp PROPERTIES
  IMPORTED_LOCATION "${CURLPP_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${CURLPP_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES CURL::libcurl)

if(TAVRO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TAVRO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
