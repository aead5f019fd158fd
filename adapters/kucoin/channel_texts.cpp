#include "adapters/kucoin/channel_texts.hpp"

#include <nlohmann/json.hpp>
#include <utility>

namespace tavro::adapters::kucoin {

namespace {

std::string text_of(const nlohmann::json& frame) {
    return frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json subscription(const char* channel) {
    return {{"action", "SUBSCRIBE"}, {"channel", channel}};
}

// One id per channel and symbol, so that each answer tells which subscription it is of.
Subscription private_subscription(const char* channel, const std::string& ticker) {
    nlohmann::json frame = subscription(channel);
    std::string id = std::string("sub-req-") + channel;
    if (!ticker.empty()) {
        id += "-" + ticker;
        frame["symbol"] = ticker;
    }
    frame["id"] = id;
    frame["tradeType"] = "UNIFIED";
    return {id, text_of(frame)};
}

}  // namespace

std::vector<std::string> public_subscriptions(const std::string& ticker, const std::string& depth) {
    nlohmann::json book = subscription("obu");
    book["depth"] = depth;
    nlohmann::json trade = subscription("trade");
    nlohmann::json mark = subscription("mark-price");
    nlohmann::json funding = subscription("funding-fee");
    for (nlohmann::json* frame : {&book, &trade, &mark, &funding}) (*frame)["symbol"] = ticker;
    book["tradeType"] = "FUTURES";
    trade["tradeType"] = "FUTURES";
    return {text_of(book), text_of(trade), text_of(mark), text_of(funding)};
}

std::vector<Subscription> instrument_subscriptions(const std::string& ticker) {
    return {private_subscription("position", ticker), private_subscription("order", ticker)};
}

std::vector<Subscription> private_subscriptions(const std::vector<std::string>& tickers) {
    std::vector<Subscription> subscriptions;
    for (const std::string& ticker : tickers) {
        for (Subscription& followed : instrument_subscriptions(ticker)) {
            subscriptions.push_back(std::move(followed));
        }
    }
    for (const char* channel : {"leverage", "execution"}) {
        subscriptions.push_back(private_subscription(channel, ""));
    }
    return subscriptions;
}

}  // namespace tavro::adapters::kucoin
