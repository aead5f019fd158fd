// Frames of the trade channel: only tavro::exception escapes the reader and the decision, and an
// answer that names a request carries that request's uid.
#include "adapters/bybit/trade_replies.hpp"

#include <cstddef>
#include <cstdint>

#include "foundation/exception.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace tavro::adapters::bybit;

bool names_request(TradeAnswerKind kind) {
    return kind == TradeAnswerKind::amendment_refused ||
           kind == TradeAnswerKind::cancellation_accepted ||
           kind == TradeAnswerKind::cancellation_rejected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tavro::fuzz::only_throws<tavro::exception>([&] {
        const TradeReply reply = read_trade_reply(tavro::fuzz::text_of(data, size));
        const TradeAnswer answer = answer_of(reply);
        if (names_request(answer.kind)) {
            tavro::fuzz::require(answer.request.text == answer.request_id ||
                                     (answer.request_id.empty() && answer.request.text == "0"),
                                 "the request's uid is not its reqId");
        }
        if (answer.kind == TradeAnswerKind::auth_failed ||
            answer.kind == TradeAnswerKind::placement_refused) {
            tavro::fuzz::require(reply.message && *reply.message == answer.message,
                                 "a refusal lost the venue's text");
        }
    });
    return 0;
}
