// Any text on the three venue connections, read as the frame handlers read it: the welcomes, the
// private login's reply, "pong", the answers to subscriptions and the trading connection's errors.
// Only tavro::exception escapes, a ping interval taken is a whole number of seconds, at least one,
// and a refusal always has a reason.
#include "adapters/kucoin/channel_answers.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/exception.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace tavro::adapters::kucoin;
using tavro::fuzz::require;

void check_interval(const std::optional<std::chrono::seconds>& interval) {
    require(!interval || interval->count() >= 1, "a ping interval under a second");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tavro::fuzz::text_of(data, size);
    for (const bool private_connection : {false, true}) {
        tavro::fuzz::only_throws<tavro::exception>([&] {
            const PushFrame frame = read_push_frame(text, private_connection);
            check_interval(frame.welcome.ping_interval);
            require(frame.kind != PushKind::login_reply || private_connection,
                    "a login reply on the public connection");
            require(frame.kind != PushKind::login_reply || frame.login_succeeded ||
                        !frame.reason.empty(),
                    "a refused login without a reason");
            require(
                frame.kind != PushKind::subscription || frame.subscribed || !frame.reason.empty(),
                "a refused subscription without a reason");
        });
    }
    tavro::fuzz::only_throws<tavro::exception>([&] {
        const TradingFrame frame = read_trading_frame(text);
        check_interval(frame.ping_interval);
        require(frame.kind != TradingKind::error || !frame.reason.empty(),
                "a trading error without a reason");
    });
    return 0;
}
