#include "adapters/kucoin/channel_texts.hpp"

#include <nlohmann/json.hpp>

namespace tavro::adapters::kucoin {

namespace {

std::string text_of(const nlohmann::json& frame) {
    return frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json subscription(const char* channel) {
    return {{"action", "SUBSCRIBE"}, {"channel", channel}};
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

std::vector<std::string> instrument_subscriptions(const std::string& ticker) {
    nlohmann::json position = subscription("position");
    position["id"] = "sub-req-position";
    nlohmann::json order = subscription("order");
    std::vector<std::string> frames;
    for (nlohmann::json* frame : {&position, &order}) {
        (*frame)["symbol"] = ticker;
        (*frame)["tradeType"] = "UNIFIED";
        frames.push_back(text_of(*frame));
    }
    return frames;
}

std::vector<std::string> private_subscriptions(const std::vector<std::string>& tickers) {
    std::vector<std::string> frames;
    for (const std::string& ticker : tickers) {
        const std::vector<std::string> followed = instrument_subscriptions(ticker);
        frames.insert(frames.end(), followed.begin(), followed.end());
    }
    for (const char* channel : {"leverage", "execution"}) {
        nlohmann::json frame = subscription(channel);
        frame["tradeType"] = "UNIFIED";
        frames.push_back(text_of(frame));
    }
    return frames;
}

}  // namespace tavro::adapters::kucoin
