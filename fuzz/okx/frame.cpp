// The whole adapter as the venue drives it. An input is one or more venue texts, separated by the
// record separator (0x1E) as in a JSON text sequence, so that one input can hold a book and then
// a position. With orders registered (one sent, one live with a move pending, one live), each
// text reaches both connections' message hooks and then every running poll's reading of a reply;
// after the last one the unrealised profit at the best price is computed. What the core holds is
// checked after each text and at the end.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "okx/okx_fuzz_adapter.hpp"

namespace {

using tavro::adapters::OkxServer;

constexpr char TEXT_SEPARATOR = '\x1E';

using ReplyReading = void (*)(OkxServer&, const std::string&);

// Each reading as its poll makes it, the question just gone out.
constexpr ReplyReading POLL_READINGS[] = {
    [](OkxServer& adapter, const std::string& text) {
        adapter.apply_leverage_reply(text, OkxServer::field_time());
    },
    [](OkxServer& adapter, const std::string& text) {
        adapter.apply_positions_reply(text, OkxServer::field_time());
    },
    [](OkxServer& adapter, const std::string& text) {
        adapter.apply_pending_orders_reply(text, adapter.note_order_list_question());
    },
    [](OkxServer& adapter, const std::string& text) { adapter.apply_fills_reply(text); },
    [](OkxServer& adapter, const std::string& text) { adapter.apply_funding_rates_reply(text); },
    [](OkxServer& adapter, const std::string& text) { adapter.apply_funding_bills_reply(text); },
    [](OkxServer& adapter, const std::string& text) { adapter.apply_quantity_limits_reply(text); },
    [](OkxServer& adapter, const std::string& text) { adapter.apply_fee_rates_reply(text); },
};

void hand_over(OkxServer& adapter, const std::string& text) {
    using namespace tavro::fuzz;
    for (const bool is_public : {true, false}) {
        okx::only_frame_errors([&] { adapter.wss_message(text, is_public); });
    }
    // A reply that breaks a poll fails it with the parser's or the JSON library's error, a missing
    // member's, or a refused number's.
    for (const ReplyReading reading : POLL_READINGS) {
        only_throws<simdjson::simdjson_error, nlohmann::json::exception, std::runtime_error,
                    std::invalid_argument>([&] { reading(adapter, text); });
    }
    okx::check_state(adapter);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro::fuzz;
    auto& adapter = okx::adapter();
    okx::start_afresh(adapter);
    std::string_view input = text_of(data, size);
    while (true) {
        const std::size_t end = input.find(TEXT_SEPARATOR);
        hand_over(adapter, std::string(input.substr(0, end)));
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + 1);
    }
    adapter.calc_upl_best();
    okx::check_state(adapter);
    return 0;
}
