#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/events_catalogue.hpp"
#include "ipn/events_connection.hpp"
#include "ipn/orderbook_codec.hpp"

namespace {

using tavro::ipn::CatalogueEntry;
using tavro::ipn::Construction;
using tavro::ipn::Direction;
using tavro::ipn::Frame;

struct Row {
    std::string name;
    int code;
    int topic;
    Direction direction;
    std::string payload;
    Construction construction;
    Frame frame;
};

using enum Direction;
using enum Construction;
using enum Frame;

// The IPN's event catalogue as the robot's other programs know it.
const Row reference[] = {
    {"tavro::ipn::adapters::Set_Letter", -17992, 47544, in, "Integer", object, ipn},
    {"tavro::ipn::adapters::Broadcast_Letter", -3438, 62098, out, "Integer", raw, ipn},
    {"tavro::ipn::adapters::Broadcast_ExchangeCode", -18395, 47141, out, "Integer", raw, ipn},
    {"tavro::ipn::adapters::Broadcast_ExchangeAccount", 30654, 30654, out, "String", object, ipn},
    {"tavro::ipn::adapters::Broadcast_CoreAddress", -20512, 45024, out, "String", object, ipn},
    {"tavro::ipn::adapters::Set_CoreAddress", -22019, 43517, in, "String", object, ipn},
    {"tavro::ipn::adapters::Broadcast_CoreID", 29653, 29653, out, "String", object, ipn},
    {"tavro::ipn::adapters::Set_CoreID", 18185, 18185, in, "String", object, ipn},
    {"tavro::ipn::adapters::Broadcast_MaxPrice", 31990, 31990, out, "Double", raw, ipn},
    {"tavro::ipn::adapters::Broadcast_MinPrice", -6447, 59089, out, "Double", raw, ipn},
    {"tavro::ipn::adapters::Broadcast_AccountMode", -30263, 35273, out, "Integer", raw, ipn},
    {"tavro::ipn::adapters::Broadcast_CS", -4880, 60656, out, "Currency ASSET", object, ipn},
    {"tavro::ipn::adapters::Broadcast_TickSize", -23935, 41601, out, "Double", raw, ipn},
    {"tavro::ipn::adapters::Broadcast_LotSize", 20480, 20480, out, "Double", raw, ipn},
    {"tavro::ipn::adapters::Broadcast_BXBT", -6404, 59132, out, "Currency USD", raw, ipn},
    {"tavro::ipn::adapters::Broadcast_FrozenMargin", 11761, 11761, out, "Currency USD", raw, ipn},
    {"tavro::ipn::adapters::Broadcast_AdjustedEquity", -994, 64542, out, "Currency USD", raw, ipn},
    {"tavro::ipn::adapters::Broadcast_OpenedPositionsQuantity", -14773, 50763, out, "Double", raw,
     ipn},
    {"tavro::ipn::adapters::Broadcast_MaxBuyOrderQuantity", -31682, 33854, out, "Currency ASSET",
     object, ipn},
    {"tavro::ipn::adapters::Broadcast_MaxSellOrderQuantity", -13854, 51682, out, "Currency ASSET",
     object, ipn},
    {"tavro::ipn::adapters::Broadcast_IndexPrice", -7525, 58011, out, "Double", raw, ipn},
    {"tavro::ipn::adapters::Broadcast_LastPrice", 17157, 17157, out, "Double", raw, ipn},
    {"tavro::ipn::adapters::Broadcast_MarkPrice", 32726, 32726, out, "Double", raw, ipn},
    {"tavro::ipn::adapters::Broadcast_EquityMarks", 13472, 13472, out, "String", object, ipn},
    {"tavro::ipn::adapters::Broadcast_Wallets", -22150, 43386, out, "String", object, ipn},
    {"tavro::ipn::adapters::Broadcast_UPL_Marks", -16708, 48828, out, "String", object, ipn},
    {"tavro::ipn::adapters::Broadcast_UPL_Best", -3671, 61865, out, "Currency ASSET", object, ipn},
    {"tavro::ipn::adapters::Broadcast_UPL_Mark", 16576, 16576, out, "Currency ASSET", object, ipn},
    {"tavro::ipn::adapters::Broadcast_Equity_Mark", 11194, 11194, out, "Currency ASSET", object,
     ipn},
    {"tavro::ipn::adapters::Broadcast_Wallet", -29876, 35660, out, "Currency ASSET", object, ipn},
    {"tavro::ipn::adapters::Broadcast_AVL", 26945, 26945, out, "Currency ASSET", object, ipn},
    {"tavro::ipn::adapters::Broadcast_OrderbookChannelsList", 15818, 15818, out, "String list",
     object, ipn},
    {"tavro::ipn::adapters::Broadcast_InstrumentsList", -5185, 60351, out, "String", object, ipn},
    {"tavro::ipn::adapters::Set_Instrument", -7282, 58254, in, "String", object, ipn},
    {"tavro::ipn::adapters::Broadcast_Instrument", 17106, 17106, out, "String", object, ipn},
    {"tavro::ipn::adapters::Set_OrderbookChannel", 31735, 31735, in, "String", object, ipn},
    {"tavro::ipn::adapters::Broadcast_OrderbookChannel", -3779, 61757, out, "String", object, ipn},
    {"tavro::ipn::adapters::Broadcast_Orderbook", -11119, 54417, out, "Order book", object, ipn},
    {"tavro::ipn::adapters::Broadcast_Position", 12862, 12862, out, "Double", raw, ipn},
    {"tavro::ipn::adapters::Broadcast_PositionTokens", -29381, 36155, out, "String list", object,
     ipn},
    {"tavro::ipn::adapters::Broadcast_AVLS", -23818, 41718, out, "String", object, ipn},
    {"tavro::ipn::adapters::Set_FundingsRequestInterval", 23888, 23888, in, "Integer", object, ipn},
    {"tavro::ipn::adapters::Broadcast_EntryPrice", 24906, 24906, out, "Currency USD", raw, ipn},
    {"tavro::ipn::adapters::Broadcast_LiquidationPrice", 14390, 14390, out, "Currency USD", raw,
     ipn},
    {"tavro::ipn::adapters::Broadcast_WithdrawableMargin", 23629, 23629, out, "Currency ASSET",
     object, ipn},
    {"tavro::ipn::adapters::Broadcast_FreeMargin", 15086, 15086, out, "Currency USD", raw, ipn},
    {"tavro::ipn::adapters::Broadcast_MarginEquity", -22941, 42595, out, "Currency USD", raw, ipn},
    {"tavro::ipn::adapters::Broadcast_LockedMargin", -22940, 42596, out, "Currency USD", raw, ipn},
    {"tavro::ipn::adapters::Broadcast_MarginRatio", -4738, 60798, out, "Currency PERCENT", raw,
     ipn},
    {"tavro::ipn::adapters::Broadcast_MarginHealth", -4737, 60799, out, "Currency PERCENT", raw,
     ipn},
    {"tavro::ipn::adapters::Broadcast_FirstFundingRate", 12948, 12948, out, "Currency PERCENT", raw,
     ipn},
    {"tavro::ipn::adapters::Broadcast_SecondFundingRate", 21059, 21059, out, "Currency PERCENT",
     raw, ipn},
    {"tavro::ipn::adapters::PlaceOrder", 18349, 18349, in, "String", object, ipn},
    {"tavro::ipn::adapters::BlockchainSwapTask", -3844, 61692, in, "String list", object, ipn},
    {"tavro::ipn::adapters::BlockchainSwapTaskUpdate", -3846, 61690, out, "String", object, ipn},
    {"tavro::ipn::adapters::BlockchainMintTask", -5249, 60287, in, "String list", object, ipn},
    {"tavro::ipn::adapters::BlockchainMintTaskUpdate", -5248, 60288, out, "String", object, ipn},
    {"tavro::ipn::adapters::BlockchainRemoveTask", -5247, 60289, in, "String list", object, ipn},
    {"tavro::ipn::adapters::BlockchainRemoveTaskUpdate", -5246, 60290, out, "String", object, ipn},
    {"tavro::ipn::adapters::Broadcast_AmendOrderSucceed", 22307, 22307, out, "String list", object,
     ipn},
    {"tavro::ipn::adapters::Broadcast_AmendOrderFailed", 11066, 11066, out, "String list", object,
     ipn},
    {"tavro::ipn::adapters::Broadcast_OrderMovingInitiated", 19088, 19088, out, "String list",
     object, ipn},
    {"tavro::ipn::adapters::Broadcast_OrderMovingSucceed", 19089, 19089, out, "String list", object,
     ipn},
    {"tavro::ipn::adapters::Broadcast_OrderMovingFailed", 19090, 19090, out, "String list", object,
     ipn},
    {"tavro::ipn::adapters::Broadcast_OrderAccepted", -2627, 62909, out, "String list", object,
     ipn},
    {"tavro::ipn::adapters::Broadcast_OrderRejected", -5614, 59922, out, "String list", object,
     ipn},
    {"tavro::ipn::adapters::Broadcast_OrderCancelled", -2696, 62840, out, "String list", object,
     ipn},
    {"tavro::ipn::adapters::Broadcast_OrderInfo", -9828, 55708, out, "String", object, ipn},
    {"tavro::ipn::adapters::Broadcast_OrderGone", 18135, 18135, out, "String", object, ipn},
    {"tavro::ipn::adapters::Broadcast_OrderCancellationRequestSent", -7382, 58154, out, "String",
     object, ipn},
    {"tavro::ipn::adapters::Broadcast_OrderCancellationRequestRejected", -31813, 33723, out,
     "String list", object, ipn},
    {"tavro::ipn::adapters::Broadcast_OrderCancellationRequestAccepted", -19033, 46503, out,
     "String list", object, ipn},
    {"tavro::ipn::adapters::CancelOrder", -12572, 52964, in, "String list", object, ipn},
    {"tavro::ipn::adapters::PushOrder", -12571, 52965, in, "String list", object, ipn},
    {"tavro::ipn::adapters::Broadcast_ExchangeOperative", 30595, 30595, out, "Boolean", raw, ipn},
    {"tavro::ipn::adapters::Set_Leverage", 16375, 16375, in, "Double", object, ipn},
    {"tavro::ipn::adapters::Broadcast_Leverage", -3734, 61802, out, "Double", raw, ipn},
    {"tavro::ipn::adapters::Broadcast_MaxLeverage", 15983, 15983, out, "Double", raw, ipn},
    {"tavro::ipn::adapters::CloseAllPositions", 10490, 10490, in, "Integer", object, ipn},
    {"tavro::ipn::adapters::Broadcast_UnitID", -19537, 45999, out, "Double", raw, ipn},
    {"tavro::ipn::adapters::Set_UnitID", -26273, 39263, in, "Double", object, ipn},
    {"tavro::ipn::adapters::Broadcast_OrderTrade", 18460, 18460, out, "String", object, ipn},
    {"tavro::ipn::adapters::Broadcast_Trade", 18461, 18461, out, "String list", object, ipn},
    {"tavro::ipn::adapters::Broadcast_Funding", -5961, 59575, out, "String list", object, ipn},
    {"tavro::ipn::adapters::RequestFundingHistory", -28035, 37501, in, "String list", object, ipn},
    {"tavro::ipn::adapters::Broadcast_JournalRecord", -29111, 36425, out, "String list", object,
     ipn},
    {"tavro::ipn::adapters::Set_MovingEnabled", -24656, 40880, in, "Boolean", object, ipn},
    {"tavro::ipn::adapters::Broadcast_MovingEnabled", -24655, 40881, out, "Boolean", raw, ipn},
    {"tavro::ipn::adapters::Set_MovingMethod", -24648, 40888, in, "Integer", object, ipn},
    {"tavro::ipn::adapters::Broadcast_MovingMethod", -24649, 40887, out, "Integer", raw, ipn},
    {"tavro::ipn::adapters::Set_MovingChaseEnabled", -24647, 40889, in, "Boolean", object, ipn},
    {"tavro::ipn::adapters::Broadcast_MovingChaseEnabled", -24646, 40890, out, "Boolean", raw, ipn},
    {"tavro::ipn::adapters::Set_MovingChaseDwellTime", -24645, 40891, in, "Integer", object, ipn},
    {"tavro::ipn::adapters::Broadcast_MovingChaseDwellTime", -24644, 40892, out, "Integer", raw,
     ipn},
    {"tavro::ipn::adapters::Set_MovingChaseSlipThreshold", -24643, 40893, in, "Currency RPS", raw,
     ipn},
    {"tavro::ipn::adapters::Broadcast_MovingChaseSlipThreshold", -24642, 40894, out, "Currency RPS",
     raw, ipn},
    {"tavro::ipn::adapters::Broadcast_BaseFeePerGas", -22141, 43395, out, "Currency ASSET", object,
     ipn},
    {"tavro::ipn::adapters::Broadcast_MAM_Autoconversion", -11046, 54490, out, "String list",
     object, ipn},
    {"tavro::ipn::adapters::Broadcast_FeeTaker", -22140, 43396, out, "Currency PERCENT", raw, ipn},
    {"tavro::ipn::adapters::Broadcast_FeeMaker", -22139, 43397, out, "Currency PERCENT", raw, ipn},
    {"tavro::ipn::adapters::Broadcast_SymbolApiKey", -14243, 51293, out, "String", object, ipn},
    {"tavro::ipn::adapters::Broadcast_SymbolApiSecret", -1428, 64108, out, "String", object, ipn},
    {"tavro::ipn::adapters::Broadcast_SymbolApiPassphrase", 26866, 26866, out, "String", object,
     ipn},
    {"tavro::ipn::adapters::Broadcast_EG_RestApiAddress", 24654, 24654, out, "String", object, ipn},
    {"tavro::ipn::adapters::Broadcast_EG_WSApiPublicAddress", 29102, 29102, out, "String", object,
     ipn},
    {"tavro::ipn::adapters::Broadcast_EG_WSApiPrivateAddress", -29433, 36103, out, "String", object,
     ipn},
    {"tavro::ipn::adapters::Broadcast_FundingHistory", -20877, 44659, out, "String", object, ipn},
    {"tavro::ipn::ev::IPN_Handshake", 1, 1, both, "String list", object, ipn},
    {"tavro::ipn::ev::IPN_Ready", 2, 2, both, "Void", raw, ipn},
    {"tavro::ipn::ev::IPN_UnitID", 5, 5, out, "Integer", raw, ipn},
    {"tavro::ipn::ev::IPN_DeviceName", 6, 6, out, "String", object, ipn},
    {"tavro::ipn::ev::IPN_OSName", 7, 7, out, "String", object, ipn},
    {"tavro::ipn::ev::IPN_Comment", 8, 8, out, "String", object, ipn},
    {"tavro::messaging::ev_ipn_handshake", 1, 1, both, "Bus string list", object, bus},
    {"tavro::messaging::ev_ipn_ready", 2, 2, out, "Bus void", object, bus},
    {"tavro::ipn::adapters::CancelAllOrders", 10064, 10064, in, "not read", topic_only, ipn},
    {"tavro::ipn::adapters::Broadcast_OrderFilled", -6518, 59018, out, "none", topic_only, ipn},
};

std::map<std::string, const CatalogueEntry*> entries_by_name() {
    std::map<std::string, const CatalogueEntry*> entries;
    for (const auto& entry : tavro::ipn::catalogue()) {
        EXPECT_TRUE(entries.emplace(std::string(entry.name), &entry).second)
            << "listed twice: " << entry.name;
    }
    return entries;
}

TEST(EventCatalogue, MatchesTheReferenceTableRowForRow) {
    const auto entries = entries_by_name();
    EXPECT_EQ(entries.size(), std::size(reference));
    for (const auto& row : reference) {
        SCOPED_TRACE(row.name);
        const auto found = entries.find(row.name);
        ASSERT_NE(found, entries.end());
        const CatalogueEntry& entry = *found->second;
        EXPECT_EQ(entry.code, row.code);
        EXPECT_EQ(entry.topic, row.topic);
        EXPECT_EQ(entry.direction, row.direction);
        EXPECT_EQ(entry.payload, row.payload);
        EXPECT_EQ(entry.construction, row.construction);
        EXPECT_EQ(entry.frame, row.frame);
    }
}

TEST(EventCatalogue, WireTopicIsTheCodeAsUnsigned16Bits) {
    for (const auto& entry : tavro::ipn::catalogue()) {
        SCOPED_TRACE(std::string(entry.name));
        EXPECT_GE(entry.code, -32768);
        EXPECT_LE(entry.code, 32767);
        EXPECT_EQ(entry.topic, entry.code < 0 ? entry.code + 65536 : entry.code);
    }
}

TEST(EventCatalogue, IpnFrameTopicsAreDistinctAndBusTopicsShareOnlyHandshakeAndReady) {
    std::map<int, std::string> ipn_topics;
    for (const auto& entry : tavro::ipn::catalogue()) {
        if (entry.frame != Frame::ipn) continue;
        const auto [existing, inserted] = ipn_topics.emplace(entry.topic, entry.name);
        EXPECT_TRUE(inserted) << entry.name << " shares topic " << entry.topic << " with "
                              << existing->second;
    }
    std::map<std::string, std::string> bus_twins;
    for (const auto& entry : tavro::ipn::catalogue()) {
        if (entry.frame != Frame::bus) continue;
        const auto twin = ipn_topics.find(entry.topic);
        bus_twins[std::string(entry.name)] = twin == ipn_topics.end() ? "" : twin->second;
    }
    EXPECT_EQ(bus_twins,
              (std::map<std::string, std::string>{
                  {"tavro::messaging::ev_ipn_handshake", "tavro::ipn::ev::IPN_Handshake"},
                  {"tavro::messaging::ev_ipn_ready", "tavro::ipn::ev::IPN_Ready"}}));
}

TEST(EventCatalogue, RawClassesAreThirtySixAdapterEventsAndTwoConnectionEvents) {
    std::set<std::string> raw_connection_events;
    int raw_adapter_events = 0;
    for (const auto& entry : tavro::ipn::catalogue()) {
        if (entry.construction != Construction::raw) continue;
        if (entry.name.starts_with("tavro::ipn::adapters::")) {
            ++raw_adapter_events;
        } else {
            raw_connection_events.emplace(entry.name);
        }
    }
    EXPECT_EQ(raw_adapter_events, 36);
    EXPECT_EQ(raw_connection_events,
              (std::set<std::string>{"tavro::ipn::ev::IPN_Ready", "tavro::ipn::ev::IPN_UnitID"}));
}

TEST(EventCatalogue, SignedAndUnsignedTopicTextsNameTheSameClass) {
    int negative_codes = 0;
    for (const auto& entry : tavro::ipn::catalogue()) {
        if (entry.frame != Frame::ipn) continue;
        SCOPED_TRACE(std::string(entry.name));
        const tavro::ipn::RawEvent by_code("@" + std::to_string(entry.code) + "\x1C");
        const tavro::ipn::RawEvent by_topic("@" + std::to_string(entry.topic) + "\x1C");
        EXPECT_EQ(by_code.topic, by_topic.topic);
        EXPECT_EQ(tavro::ipn::find_event(by_code.topic), &entry);
        EXPECT_EQ(tavro::ipn::find_event(by_topic.topic), &entry);
        negative_codes += entry.code < 0 ? 1 : 0;
    }
    EXPECT_GT(negative_codes, 0);
}

TEST(EventCatalogue, UnknownTopicFindsNoClass) {
    EXPECT_EQ(tavro::ipn::find_event(3), nullptr);
    EXPECT_EQ(tavro::ipn::find_event(0), nullptr);
}

template <typename... Events>
void expect_get_topic_matches_class_constants() {
    (
        [] {
            const Events event;
            EXPECT_EQ(event.get_topic(), Events::code);
            EXPECT_EQ(static_cast<std::uint16_t>(event.get_topic()), Events::topic);
            EXPECT_EQ(event.raw_event()->topic, Events::topic);
        }(),
        ...);
}

TEST(EventClasses, GetTopicAndRawEventAgreeWithTheClassConstants) {
    using namespace tavro::ipn::adapters;
    using namespace tavro::ipn::ev;
    expect_get_topic_matches_class_constants<
        Set_Letter, Broadcast_ExchangeAccount, Broadcast_MaxPrice, Broadcast_CS, Broadcast_BXBT,
        Broadcast_MarginRatio, Set_MovingChaseSlipThreshold, Broadcast_ExchangeOperative,
        CancelOrder, Broadcast_Orderbook, Broadcast_Funding, Broadcast_JournalRecord, IPN_Handshake,
        IPN_Ready, IPN_UnitID, IPN_Comment>();
    EXPECT_EQ(Set_Letter::topic, 47544);
    EXPECT_EQ(Set_Letter().get_topic(), -17992);
    EXPECT_EQ(CancelAllOrders::topic, 10064);
    EXPECT_EQ(Broadcast_OrderFilled::topic, 59018);
}

}  // namespace
