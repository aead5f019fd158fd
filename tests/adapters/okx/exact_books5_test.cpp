#include "adapters/okx/exact_books5.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "adapters/okx/ws_harness.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::okx::testing {
namespace {

// What handing a frame to the dispatcher left: whether it ended the connection, the book to the
// bit with its time, and the levels of the text last broadcast (the time of encoding cut off).
struct Handled {
    bool ended = false;
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> asks;
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> bids;
    std::int64_t time = 0;
    std::string sent;

    bool operator==(const Handled&) const = default;
};

template <typename Side>
std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> bits_of(const Side& side) {
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> bits;
    for (const auto& [price, line] : side) {
        bits.emplace_back(std::bit_cast<std::uint64_t>(price),
                          std::bit_cast<std::uint64_t>(line.size), line.count);
    }
    return bits;
}

Handled handle(OkxServer& adapter, const std::string& text) {
    Handled handled;
    try {
        adapter.wss_message(text, true);
    } catch (const std::exception&) {
        handled.ended = true;
    }
    std::lock_guard lock(adapter.orderbook_mutex);
    handled.asks = bits_of(adapter.orderbook.asks);
    handled.bids = bits_of(adapter.orderbook.bids);
    handled.time = adapter.orderbook.timestamp.time_since_epoch().count();
    handled.sent =
        adapter.last_orderbook_payload.substr(0, adapter.last_orderbook_payload.rfind('\x1D'));
    return handled;
}

std::string books5(const std::string& asks, const std::string& bids,
                   const std::string& ts = "1597026383085", const std::string& id = "BTC-USDT",
                   const std::string& seq = "123456") {
    return R"({"arg":{"channel":"books5","instId":")" + id + R"("},"data":[{"asks":[)" + asks +
           R"(],"bids":[)" + bids + R"(],"instId":")" + id + R"(","ts":")" + ts + R"(","seqId":)" +
           seq + "}]}";
}

// Each text is handled by one adapter, and the same text after a blank, which only the parser
// reads, by another; both leave the same book, time and broadcast, or both end the connection.
// The exact reading takes the text or leaves it as the case says.
void expect_handled_as_parsed(const std::vector<std::string>& texts, bool exact) {
    BareAdapter taken;
    BareAdapter parsed;
    for (const std::string& text : texts) {
        BookSnapshot snapshot;
        EXPECT_EQ(read_exact_books5(text, snapshot), exact) << text;
        EXPECT_EQ(handle(*taken.adapter, text), handle(*parsed.adapter, " " + text)) << text;
    }
}

TEST(OkxExactBooks5, ReadsThePushInTheVenuesLayoutAsTheDispatcherDoes) {
    expect_handled_as_parsed(
        {
            test::read_fixture("okx", "books5.json"),
            books5(R"(["101","1","0","1"],["102.5","0.000001","0","2"])", R"(["100","3","0","1"])"),
            // The parser leaves a level's values after its size unread.
            books5(R"(["101","1"])", R"(["100","2","0","1","7"])", "0", "X", "0"),
            books5(R"(["0.1000000000000000055511151231257827","9007199254740993"])",
                   R"(["12345.678901234567890123","0"])", "9223372036854"),
            // Empty sides: the book is emptied and nothing is sent.
            books5("", ""),
        },
        true);
}

TEST(OkxExactBooks5, LeavesEveryOtherTextToTheDispatcher) {
    const std::string documented = books5(R"(["101","1","0","1"])", R"(["100","2","0","1"])");
    expect_handled_as_parsed(
        {
            documented + " ",
            R"({"arg":{"channel":"bbo-tbt","instId":"A"},"data":[{"asks":[["101","1"]],)"
            R"("bids":[["100","2"]],"instId":"A","ts":"1","seqId":1}]})",
            R"({"arg":{"channel":"books5","instId":"A"},"data":[{"bids":[["100","2"]],)"
            R"("asks":[["101","1"]],"instId":"A","ts":"1","seqId":1}]})",
            R"({"arg":{"channel":"books5","instId":"A"},"data":[{"asks":[["101","1"]],)"
            R"("bids":[["100","2"]],"instId":"A","ts":"1","seqId":1},{"asks":[["9","1"]],)"
            R"("bids":[["8","2"]],"ts":"2"}]})",
            R"({"arg":{"channel":"books5","instId":"A"},"data":[{"asks":[["101","1"]],)"
            R"("bids":[["100","2"]],"instId":"A","ts":"1","seqId":1,"action":"x"}]})",
            R"({"arg":{"channel":"books5","instId":"A"},"data":[{"asks":[["101","1"]],)"
            R"("bids":[["100","2"]],"instId":"A","ts":"1"}]})",
            R"({"\u0061rg":{"channel":"books5","instId":"A"},"data":[{"asks":[["101","1"]],)"
            R"("bids":[["100","2"]],"instId":"A","ts":"1","seqId":1}]})",
            books5(R"(["101","1"])", R"(["100","2"])", "1", R"(A\"B)"),
            books5(R"(["101","1"])", R"(["100","2"])", "1", "\xC3\xA9"),
            // Levels the parser reads apart or refuses.
            books5(R"(["-101","1"])", R"(["100","2"])"),
            books5(R"(["101","-0"])", R"(["100","2"])"),
            books5(R"(["1e2","1"])", R"(["100","2"])"),
            books5(R"(["101"])", R"(["100","2"])"),
            books5(R"([101,"1"])", R"(["100","2"])"),
            books5(R"(["101",""])", R"(["100","2"])"),
            books5(R"(["01","1"])", R"(["100","2"])"),
            books5(R"(["101","1x"])", R"(["100","2"])"),
            // Times the book's clock cannot hold, and whole numbers written otherwise.
            books5(R"(["101","1"])", R"(["100","2"])", "9223372036855"),
            books5(R"(["101","1"])", R"(["100","2"])", "-1"),
            books5(R"(["101","1"])", R"(["100","2"])", "01"),
            books5(R"(["101","1"])", R"(["100","2"])", "1", "A", "18446744073709551615"),
            // Cut short, or followed by more.
            documented.substr(0, documented.size() - 1),
            documented + "}",
        },
        false);
}

}  // namespace
}  // namespace tavro::adapters::okx::testing
