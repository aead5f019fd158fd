// Any text on either venue connection, as the client's message hook hands it to the adapter.
#include <cstddef>
#include <cstdint>
#include <string>

#include "okx/okx_fuzz_adapter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro::fuzz;
    auto& adapter = okx::adapter();
    okx::reset_orders(adapter);
    const std::string frame(text_of(data, size));
    for (const bool is_public : {true, false}) {
        okx::only_frame_errors([&] { adapter.wss_message(frame, is_public); });
        okx::check_state(adapter);
    }
    return 0;
}
