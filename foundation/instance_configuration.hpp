#pragma once

#include <cstdint>
#include <string>

namespace tavro {

// The running instance, filled once at start and only read afterwards.
struct InstanceConfiguration {
    std::string id;
    std::string address;
    std::string device;
    std::string os;
    std::string comment;
    std::int32_t unit_id = 0;
    std::int64_t log = 0;
};

}  // namespace tavro
