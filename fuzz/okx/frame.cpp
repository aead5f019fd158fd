// The whole adapter as the venue drives it. An input is one or more venue texts, separated by the
// record separator (0x1E) as in a JSON text sequence, so that one input can hold a book and then
// a position. With orders registered (one sent, one live with a move pending, one live), each
// text reaches both connections' message hooks and then every running poll's reading of a reply
// (the fee rates taken being the selected instrument's); after the last one the unrealised profit
// at the best price is computed. What the core holds is
// checked after each text and at the end.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "adapters/okx/reference_records.hpp"
#include "adapters/okx/venue_replies.hpp"
#include "okx/okx_fuzz_adapter.hpp"

namespace {

using tavro::adapters::OkxServer;

constexpr char TEXT_SEPARATOR = '\x1E';

using ReplyReading = void (*)(OkxServer&, const std::string&);

// Whether `field` reads as `value` would: the fields compare amounts at their own decimals.
bool reads_as(const tavro::adapters::ServerField<OkxServer::PercentAmount>& field, double value) {
    return static_cast<std::string>(field.get()) ==
           static_cast<std::string>(OkxServer::PercentAmount(value));
}

// The fee rates taken are those the selected instrument's members of the last element give, as
// the percentage the account pays.
void read_fee_rates(OkxServer& adapter, const std::string& text) {
    const OkxServer::Question question = adapter.ask_about_selected();
    if (!question.instrument) return;
    adapter.apply_fee_rates_reply(text, question);
    const nlohmann::json reply = nlohmann::json::parse(text);
    const nlohmann::json& data = tavro::adapters::okx::reply_data(reply);
    if (!data.is_array() || data.empty()) return;
    const auto members = tavro::adapters::okx::fee_members(*question.instrument);
    tavro::fuzz::require(reads_as(adapter.fee_maker, -tavro::adapters::okx::percent_member(
                                                         data.back(), members.maker)) &&
                             reads_as(adapter.fee_taker, -tavro::adapters::okx::percent_member(
                                                             data.back(), members.taker)),
                         "the fee rates are not the instrument's of the last element");
}

// Each reading as its poll makes it, the question just gone out.
constexpr ReplyReading POLL_READINGS[] = {
    [](OkxServer& adapter, const std::string& text) {
        adapter.apply_leverage_reply(text, adapter.ask_about_selected());
    },
    [](OkxServer& adapter, const std::string& text) {
        adapter.apply_positions_reply(text, adapter.ask_about_selected());
    },
    [](OkxServer& adapter, const std::string& text) {
        adapter.apply_pending_orders_reply(text, adapter.note_order_list_question());
    },
    [](OkxServer& adapter, const std::string& text) { adapter.apply_fills_reply(text); },
    [](OkxServer& adapter, const std::string& text) { adapter.apply_funding_rates_reply(text); },
    [](OkxServer& adapter, const std::string& text) { adapter.apply_funding_bills_reply(text); },
    [](OkxServer& adapter, const std::string& text) {
        adapter.apply_quantity_limits_reply(text, adapter.ask_about_selected());
    },
    read_fee_rates,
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
