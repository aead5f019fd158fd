// Account and position pushes on the private connection: position records read whole into
// finite figures, and the adapter's account and position fields stay finite or unset.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "adapters/okx/okx_json.hpp"
#include "adapters/okx/position_record.hpp"
#include "okx/okx_fuzz_adapter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro::fuzz;
    const std::string text(text_of(data, size));
    {
        tavro::adapters::okx::Frame frame(text);
        if (frame.error == simdjson::SUCCESS) {
            only_throws<simdjson::simdjson_error, std::runtime_error>([&] {
                tavro::adapters::okx::read_position_records(
                    frame.document.find_field_unordered("data").get_array(),
                    [](const tavro::adapters::okx::PositionRecord& record) {
                        require(std::isfinite(record.quantity) &&
                                    finite_or_unset(record.entry_price) &&
                                    std::isfinite(record.unrealised_profit) &&
                                    finite_or_unset(record.liquidation_price),
                                "a position record holds an infinity");
                    });
            });
        }
    }
    auto& adapter = okx::adapter();
    okx::only_frame_errors([&] { adapter.wss_message(text, false); });
    okx::check_state(adapter);
    return 0;
}
