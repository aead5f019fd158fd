/*
 * Joins the event catalogue with a fixed list of meanings and keeps the result, a Markdown table,
 * inside a document. topic_table asks row for a line per catalogue entry, and row takes its last
 * cell from event_meaning, which matches the list by class name without namespaces.
 * with_topic_table puts a fresh table between a document's two markers and topic_table_of cuts it
 * out again, so both must agree on the one newline after the opening marker. A missing meaning
 * stops row with an exception, a missing marker stops with_topic_table, while topic_table_of
 * answers with an empty text.
 */
#include "ipn/topic_table.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "foundation/exception.hpp"
#include "ipn/events_catalogue.hpp"

namespace tavro::ipn {

namespace {

// Short class name (the part after the last "::") and its meaning.
constexpr std::pair<std::string_view, std::string_view> MEANINGS[] = {
    {"Set_Letter", "Sets the adapter's letter: 1 A, 2 B, 3 C, 4 D"},
    {"Broadcast_Letter", "The adapter's letter"},
    {"Broadcast_ExchangeCode", "The venue: 1 OKX, 3 Bybit, 4 Uniswap, 5 KuCoin, 6 MEXC"},
    {"Broadcast_ExchangeAccount", "The venue account's name"},
    {"Broadcast_CoreAddress", "The robot core's address, as last set"},
    {"Set_CoreAddress", "Sets the robot core's address"},
    {"Broadcast_CoreID", "The robot core's id, as last set"},
    {"Set_CoreID", "Sets the robot core's id"},
    {"Broadcast_MaxPrice", "Highest price the venue accepts for an order now"},
    {"Broadcast_MinPrice", "Lowest price the venue accepts for an order now"},
    {"Broadcast_AccountMode", "The venue account's mode, as the venue numbers it"},
    {"Broadcast_CS", "Contract size: the face value of one contract"},
    {"Broadcast_TickSize", "Price step of the selected instrument"},
    {"Broadcast_LotSize", "Quantity step of the selected instrument"},
    {"Broadcast_BXBT", "Index price in USD (venues that publish one)"},
    {"Broadcast_FrozenMargin", "Margin frozen by open orders, USD"},
    {"Broadcast_AdjustedEquity", "Adjusted equity of the account, USD"},
    {"Broadcast_OpenedPositionsQuantity", "Number of open positions"},
    {"Broadcast_MaxBuyOrderQuantity", "Largest buy order the venue accepts now"},
    {"Broadcast_MaxSellOrderQuantity", "Largest sell order the venue accepts now"},
    {"Broadcast_IndexPrice", "Index price of the selected instrument"},
    {"Broadcast_LastPrice", "Last traded price of the selected instrument"},
    {"Broadcast_MarkPrice", "Mark price of the selected instrument"},
    {"Broadcast_EquityMarks", "Equity per currency at the mark price: a JSON object, or null"},
    {"Broadcast_Wallets", "Balances per coin: a JSON array of [coin, amount] pairs"},
    {"Broadcast_UPL_Marks", "Unrealised profit per currency at the mark price: a JSON object"},
    {"Broadcast_UPL_Best", "Unrealised profit of the position at the best price"},
    {"Broadcast_UPL_Mark", "Unrealised profit of the position at the mark price"},
    {"Broadcast_Equity_Mark", "Equity at the mark price"},
    {"Broadcast_Wallet", "Wallet balance"},
    {"Broadcast_AVL", "Available balance"},
    {"Broadcast_OrderbookChannelsList", "The order-book channels: one item each, key, tab, label"},
    {"Broadcast_InstrumentsList", "Every instrument of the venue: a JSON array of objects"},
    {"Set_Instrument", "Selects the instrument by its id; an id the loaded list lacks is refused"},
    {"Broadcast_Instrument", "The id of the instrument in use"},
    {"Set_OrderbookChannel", "Selects the order-book channel by its key"},
    {"Broadcast_OrderbookChannel", "The key of the order-book channel in use"},
    {"Broadcast_Position", "Position of the selected instrument, in contracts; negative short"},
    {"Broadcast_PositionTokens",
     "Liquidity position: id, token 0 and token 1 amounts, their uncollected fees"},
    {"Broadcast_AVLS", "Available balance per coin: a JSON object, or null"},
    {"Set_FundingsRequestInterval", "Sets the funding poll's interval, in seconds; 0 stops it"},
    {"Broadcast_EntryPrice", "Entry price of the position"},
    {"Broadcast_LiquidationPrice", "Liquidation price of the position"},
    {"Broadcast_WithdrawableMargin", "Margin that can be withdrawn"},
    {"Broadcast_FreeMargin", "Free margin, USD"},
    {"Broadcast_MarginEquity", "Margin equity, USD"},
    {"Broadcast_LockedMargin", "Locked margin, USD"},
    {"Broadcast_MarginRatio", "Margin ratio"},
    {"Broadcast_MarginHealth", "Margin health"},
    {"Broadcast_FirstFundingRate", "Current funding rate"},
    {"Broadcast_SecondFundingRate", "Next funding rate"},
    {"PlaceOrder", "Places an order: its record, the JSON array of 20 slots"},
    {"BlockchainSwapTask", "Queues a swap: task id, token in, token out, amount"},
    {"BlockchainSwapTaskUpdate", "A swap task's state: its JSON record"},
    {"BlockchainMintTask",
     "Queues a liquidity mint: task id, token 0, token 1, amount 0, amount 1, bandwidth"},
    {"BlockchainMintTaskUpdate", "A mint task's state: its JSON record"},
    {"BlockchainRemoveTask", "Queues the removal of a liquidity position: task id, position id"},
    {"BlockchainRemoveTaskUpdate", "A remove task's state: its JSON record"},
    {"Broadcast_AmendOrderSucceed",
     "The venue moved an order: internal id, venue id, moving request id"},
    {"Broadcast_AmendOrderFailed",
     "The venue refused to move an order: internal id, venue id, moving request id, reason"},
    {"Broadcast_OrderMovingInitiated",
     "A move of an order began: internal id, from price, to price, method"},
    {"Broadcast_OrderMovingSucceed", "A move of an order ended: internal id, from, to"},
    {"Broadcast_OrderMovingFailed", "A move of an order failed: internal id, from, to, reason"},
    {"Broadcast_OrderAccepted", "The venue accepted an order: internal id, venue id"},
    {"Broadcast_OrderRejected",
     "An order was refused: internal id, reason (1 refused, 2 unavailable), text"},
    {"Broadcast_OrderCancelled",
     "An order was cancelled: internal id, filled, average price, role, fee, pnl, reason, note"},
    {"Broadcast_OrderInfo", "An order changed: its record, the JSON array of 20 slots"},
    {"Broadcast_OrderGone", "The venue no longer lists an order held as open: its record"},
    {"Broadcast_OrderCancellationRequestSent", "A cancellation request went to the venue: its id"},
    {"Broadcast_OrderCancellationRequestRejected",
     "A cancellation request was refused: its id as given, reason"},
    {"Broadcast_OrderCancellationRequestAccepted",
     "The venue accepted a cancellation request: its id, internal id, venue id"},
    {"CancelOrder", "Cancels an order: internal id, venue id, request id (the internal id wins)"},
    {"PushOrder", "Moves an order to its target price at once: ignored, venue id, request id"},
    {"Broadcast_ExchangeOperative", "1 while the adapter can trade, 0 otherwise"},
    {"Set_Leverage", "Sets the leverage of the selected instrument"},
    {"Broadcast_Leverage", "Leverage of the selected instrument"},
    {"Broadcast_MaxLeverage", "Highest leverage of the selected instrument"},
    {"CloseAllPositions", "Closes every position: the request's number"},
    {"Broadcast_UnitID", "The adapter's unit id"},
    {"Set_UnitID", "Sets the adapter's unit id"},
    {"Broadcast_OrderTrade", "A fill of one of the adapter's orders: a JSON object"},
    {"Broadcast_Trade", "A public trade of the selected instrument: time (ms), price, quantity"},
    {"RequestFundingHistory",
     "Asks for the funding history: request id, from (ms), to (ms); answered by OKX only"},
    {"Broadcast_JournalRecord",
     "A record for the operator: text, type (0 message, 1 warning, 2 "
     "error)"},
    {"Set_MovingEnabled", "Turns order moving on (1) or off (anything else)"},
    {"Broadcast_MovingEnabled", "Whether order moving is on"},
    {"Set_MovingMethod", "Sets the moving method: 1 maker, 2 maker tick"},
    {"Broadcast_MovingMethod", "The moving method"},
    {"Set_MovingChaseEnabled", "Turns the chase condition on (1) or off"},
    {"Broadcast_MovingChaseEnabled", "Whether the chase condition is on"},
    {"Set_MovingChaseDwellTime", "Sets the chase dwell time, in milliseconds"},
    {"Broadcast_MovingChaseDwellTime", "The chase dwell time, in milliseconds"},
    {"Set_MovingChaseSlipThreshold", "Sets the chase slip threshold, parts per ten thousand"},
    {"Broadcast_MovingChaseSlipThreshold", "The chase slip threshold"},
    {"Broadcast_BaseFeePerGas", "Base fee per gas of the chain (on-chain venues)"},
    {"Broadcast_MAM_Autoconversion", "An automatic conversion: first, second, amount"},
    {"Broadcast_FeeTaker", "Taker fee rate"},
    {"Broadcast_FeeMaker", "Maker fee rate"},
    {"Broadcast_SymbolApiKey", "The venue API key, masked"},
    {"Broadcast_SymbolApiSecret", "The venue API secret, masked"},
    {"Broadcast_SymbolApiPassphrase", "The venue API passphrase, masked"},
    {"Broadcast_EG_RestApiAddress", "The venue's REST address in use"},
    {"Broadcast_EG_WSApiPublicAddress", "The venue's public WebSocket address in use"},
    {"Broadcast_EG_WSApiPrivateAddress", "The venue's private WebSocket address in use"},
    {"Broadcast_FundingHistory", "The funding history asked for: a JSON text"},
    {"IPN_Ready",
     "From the adapter: the handshake is accepted; from a client: send it the snapshot"},
    {"IPN_UnitID", "Greeting: the unit id of the machine"},
    {"IPN_DeviceName", "Greeting: the device name of the machine"},
    {"IPN_OSName", "Greeting: the operating system of the machine"},
    {"IPN_Comment", "Greeting: the instance's comment"},
    {"Broadcast_Orderbook", "The order book: asks, bids and the time of encoding"},
    {"Broadcast_Funding", "A funding payment: time (ms), rate, amount"},
    {"CancelAllOrders", "Cancels every open order; the payload is not read"},
    {"Broadcast_OrderFilled", "Reserved: never sent"},
    {"IPN_Handshake", "Application kind, instance id, version, user name, password"},
    {"ev_ipn_handshake", "Bus greeting: instance id, version, device, OS, comment, unit id"},
    {"ev_ipn_ready", "Bus answer to a client's bus greeting"},
};

// Searches from the right, so nested namespaces all go: a::b::Set_Letter gives Set_Letter. The
// result is a view into the name passed in and lives no longer than its characters.
std::string_view short_name(std::string_view name) {
    const auto last = name.rfind("::");
    // The 2 steps over the colons: in a::Set_Letter they start at 1, so the cut is at 3. A name
    // without them is used whole, as npos + 2 would wrap round to 1 and cut off the first
    // character.
    return last == std::string_view::npos ? name : name.substr(last + 2);
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// Direction gains one.
std::string_view direction_text(Direction direction) {
    switch (direction) {
        case Direction::in:
            return "in";
        case Direction::out:
            return "out";
        case Direction::both:
            return "both";
    }
    // Reached just by a value outside the three enumerators; the row then gets an empty direction
    // cell and no error.
    return "";
}

// Builds one line whose six cells must stay in the order of the heading in topic_table. A class
// a::Set_Letter in a non-bus frame with topic 5 and code -3 starts with the cells @5, -3 and
// Set_Letter.
std::string row(const CatalogueEntry& entry) {
    const std::string_view meaning = event_meaning(entry.name);
    // The entry comes from the catalogue, so the catalogue check in event_meaning has passed and
    // an empty result means that MEANINGS holds no text for the class. Throwing makes a new event
    // without a meaning stop the table instead of leaving a blank cell.
    if (meaning.empty()) {
        throw tavro::exception("The event " + std::string(entry.name) + " has no meaning written",
                               "tavro::ipn::topic_table()");
    }
    // The sign tells equal topic numbers of the two kinds apart: topic 7 is #7 in a bus frame and
    // @7 otherwise.
    std::string topic(entry.frame == Frame::bus ? "#" : "@");
    topic += std::to_string(entry.topic);
    // The backquotes make Markdown show the class name as code, so its underscores are not read as
    // emphasis.
    std::string text = "| " + topic + " | " + std::to_string(entry.code) + " | `" +
                       std::string(short_name(entry.name)) + "` | ";
    // Payload and meaning go in unescaped, so neither may hold a vertical bar or a line break:
    // either would split the row.
    text.append(direction_text(entry.direction)).append(" | ").append(entry.payload);
    text.append(" | ").append(meaning).append(" |\n");
    return text;
}

// Gives the position just after the first occurrence of the marker: TOPIC_TABLE_BEGIN has 44
// characters, so found at 100 it gives 144.
std::size_t marker_end(const std::string& document, std::string_view marker) {
    const auto found = document.find(marker);
    // npos is passed on unchanged so that the callers can test for it; with the size added it
    // would wrap to a small number that looks like a real position.
    if (found == std::string::npos) return found;
    return found + marker.size();
}

}  // namespace

// Two lookups with different keys: the catalogue by the full name, the meanings by the short one.
// Classes with the same short name in different namespaces therefore share one meaning. The result
// views a literal and stays valid for the whole run.
std::string_view event_meaning(std::string_view name) {
    const bool catalogued =
        std::any_of(catalogue().begin(), catalogue().end(),
                    [&](const CatalogueEntry& entry) { return entry.name == name; });
    // Without this check a name that merely ends in a listed class name would get a meaning:
    // x::Set_Letter matches the list even when the catalogue has no such class.
    if (!catalogued) return {};
    const auto found =
        std::find_if(std::begin(MEANINGS), std::end(MEANINGS),
                     [&](const auto& pair) { return pair.first == short_name(name); });
    // An empty view stands for a catalogued name without a meaning as well as for an unknown one;
    // row can tell which, because its names come from the catalogue.
    return found == std::end(MEANINGS) ? std::string_view() : found->second;
}

// The heading has the six columns that row writes, so a change to one needs the other. The same
// catalogue gives the same bytes, which lets main compare texts to see whether the document
// changed.
std::string topic_table() {
    std::string table =
        "| Topic | Code | Event | Dir. | Payload | Meaning |\n|---|---|---|---|---|---|\n";
    // An exception from row drops the unfinished table, so a caller gets the full table or none.
    for (const auto& entry : catalogue()) table += row(entry);
    return table;
}

// Leaves its argument alone and keeps both markers, so the result can go through again; with an
// unchanged catalogue a second pass gives the same text.
std::string with_topic_table(const std::string& document) {
    const auto begin = marker_end(document, TOPIC_TABLE_BEGIN);
    const auto end = document.find(TOPIC_TABLE_END);
    // The last test refuses a closing marker that stands before the end of the opening one, where
    // the text between them would come out twice. Markers that touch are accepted. The throw comes
    // before main opens the file for writing, so the document on disk stays as it was.
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        throw tavro::exception("The document has no topic-table markers",
                               "tavro::ipn::with_topic_table()");
    }
    // The added newline ends the opening marker's line, and the table's own last newline puts the
    // closing marker on a line of its own. Whatever stood between the markers, hand edits
    // included, is dropped.
    return document.substr(0, begin) + "\n" + topic_table() + document.substr(end);
}

std::string topic_table_of(const std::string& document) {
    const auto begin = marker_end(document, TOPIC_TABLE_BEGIN);
    const auto end = document.find(TOPIC_TABLE_END);
    // The npos tests come first because npos + 1 is 0. Markers that touch have end equal to begin;
    // the length below would then wrap to a huge number and the result would run to the end of the
    // document.
    if (begin == std::string::npos || end == std::string::npos || end < begin + 1) return "";
    // Skips the newline that with_topic_table writes: with begin at 44 and end at 55, the 10
    // characters from 45 on are returned.
    return document.substr(begin + 1, end - begin - 1);
}

}  // namespace tavro::ipn
