// Account and position pushes on the private connection: position records read whole into a
// finite quantity and profit and prices that are not negative, and the adapter's account and
// position fields stay finite or unset, of their signs.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "adapters/okx/okx_json.hpp"
#include "adapters/okx/position_record.hpp"
#include "okx/okx_fuzz_adapter.hpp"
#include "okx/record_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro::fuzz;
    const std::string text(text_of(data, size));
    {
        tavro::adapters::okx::Frame frame(text);
        if (frame.error == simdjson::SUCCESS) {
            only_throws<simdjson::simdjson_error, std::runtime_error>([&] {
                tavro::adapters::okx::read_position_records(
                    frame.document.find_field_unordered("data").get_array(),
                    okx::check_position_record);
            });
        }
    }
    auto& adapter = okx::adapter();
    okx::only_frame_errors([&] { adapter.wss_message(text, false); });
    okx::check_state(adapter);
    return 0;
}
