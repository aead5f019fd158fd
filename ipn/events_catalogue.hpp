#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The event catalogue: every event class of the IPN with its topic code, direction, payload kind
// and how it is built. The regular classes of tavro::ipn::adapters are generated from the table
// below (ipn/events_adapters.hpp); the few with a constructor or codec of their own are written
// by hand and enter the catalogue through their class constants (ipn/events_catalogue.cpp).

// X(class, code, direction, payload kind, construction)
// direction: in (client to adapter), out (adapter to clients), both.
// construction: object (the class is instantiated), raw (senders build the raw event directly
// with the class's topic, receivers read the payload text themselves).
// clang-format off
#define TAVRO_IPN_ADAPTER_EVENTS(X) \
    X(Set_Letter, -17992, in, IntegerEvent, object) \
    X(Broadcast_Letter, -3438, out, IntegerEvent, raw) \
    X(Broadcast_ExchangeCode, -18395, out, IntegerEvent, raw) \
    X(Broadcast_ExchangeAccount, 30654, out, StringEvent, object) \
    X(Broadcast_CoreAddress, -20512, out, StringEvent, object) \
    X(Set_CoreAddress, -22019, in, StringEvent, object) \
    X(Broadcast_CoreID, 29653, out, StringEvent, object) \
    X(Set_CoreID, 18185, in, StringEvent, object) \
    X(Broadcast_MaxPrice, 31990, out, DoubleEvent, raw) \
    X(Broadcast_MinPrice, -6447, out, DoubleEvent, raw) \
    X(Broadcast_AccountMode, -30263, out, IntegerEvent, raw) \
    X(Broadcast_CS, -4880, out, CurrencyEvent<currency::ASSET>, object) \
    X(Broadcast_TickSize, -23935, out, DoubleEvent, raw) \
    X(Broadcast_LotSize, 20480, out, DoubleEvent, raw) \
    X(Broadcast_BXBT, -6404, out, CurrencyEvent<currency::USD>, raw) \
    X(Broadcast_FrozenMargin, 11761, out, CurrencyEvent<currency::USD>, raw) \
    X(Broadcast_AdjustedEquity, -994, out, CurrencyEvent<currency::USD>, raw) \
    X(Broadcast_OpenedPositionsQuantity, -14773, out, DoubleEvent, raw) \
    X(Broadcast_MaxBuyOrderQuantity, -31682, out, CurrencyEvent<currency::ASSET>, object) \
    X(Broadcast_MaxSellOrderQuantity, -13854, out, CurrencyEvent<currency::ASSET>, object) \
    X(Broadcast_IndexPrice, -7525, out, DoubleEvent, raw) \
    X(Broadcast_LastPrice, 17157, out, DoubleEvent, raw) \
    X(Broadcast_MarkPrice, 32726, out, DoubleEvent, raw) \
    X(Broadcast_EquityMarks, 13472, out, StringEvent, object) \
    X(Broadcast_Wallets, -22150, out, StringEvent, object) \
    X(Broadcast_UPL_Marks, -16708, out, StringEvent, object) \
    X(Broadcast_UPL_Best, -3671, out, CurrencyEvent<currency::ASSET>, object) \
    X(Broadcast_UPL_Mark, 16576, out, CurrencyEvent<currency::ASSET>, object) \
    X(Broadcast_Equity_Mark, 11194, out, CurrencyEvent<currency::ASSET>, object) \
    X(Broadcast_Wallet, -29876, out, CurrencyEvent<currency::ASSET>, object) \
    X(Broadcast_AVL, 26945, out, CurrencyEvent<currency::ASSET>, object) \
    X(Broadcast_OrderbookChannelsList, 15818, out, StringVectorEvent, object) \
    X(Broadcast_InstrumentsList, -5185, out, StringEvent, object) \
    X(Set_Instrument, -7282, in, StringEvent, object) \
    X(Broadcast_Instrument, 17106, out, StringEvent, object) \
    X(Set_OrderbookChannel, 31735, in, StringEvent, object) \
    X(Broadcast_OrderbookChannel, -3779, out, StringEvent, object) \
    X(Broadcast_Position, 12862, out, DoubleEvent, raw) \
    X(Broadcast_PositionTokens, -29381, out, StringVectorEvent, object) \
    X(Broadcast_AVLS, -23818, out, StringEvent, object) \
    X(Set_FundingsRequestInterval, 23888, in, IntegerEvent, object) \
    X(Broadcast_EntryPrice, 24906, out, CurrencyEvent<currency::USD>, raw) \
    X(Broadcast_LiquidationPrice, 14390, out, CurrencyEvent<currency::USD>, raw) \
    X(Broadcast_WithdrawableMargin, 23629, out, CurrencyEvent<currency::ASSET>, object) \
    X(Broadcast_FreeMargin, 15086, out, CurrencyEvent<currency::USD>, raw) \
    X(Broadcast_MarginEquity, -22941, out, CurrencyEvent<currency::USD>, raw) \
    X(Broadcast_LockedMargin, -22940, out, CurrencyEvent<currency::USD>, raw) \
    X(Broadcast_MarginRatio, -4738, out, CurrencyEvent<currency::PERCENT>, raw) \
    X(Broadcast_MarginHealth, -4737, out, CurrencyEvent<currency::PERCENT>, raw) \
    X(Broadcast_FirstFundingRate, 12948, out, CurrencyEvent<currency::PERCENT>, raw) \
    X(Broadcast_SecondFundingRate, 21059, out, CurrencyEvent<currency::PERCENT>, raw) \
    X(PlaceOrder, 18349, in, StringEvent, object) \
    X(BlockchainSwapTask, -3844, in, StringVectorEvent, object) \
    X(BlockchainSwapTaskUpdate, -3846, out, StringEvent, object) \
    X(BlockchainMintTask, -5249, in, StringVectorEvent, object) \
    X(BlockchainMintTaskUpdate, -5248, out, StringEvent, object) \
    X(BlockchainRemoveTask, -5247, in, StringVectorEvent, object) \
    X(BlockchainRemoveTaskUpdate, -5246, out, StringEvent, object) \
    X(Broadcast_AmendOrderSucceed, 22307, out, StringVectorEvent, object) \
    X(Broadcast_AmendOrderFailed, 11066, out, StringVectorEvent, object) \
    X(Broadcast_OrderMovingInitiated, 19088, out, StringVectorEvent, object) \
    X(Broadcast_OrderMovingSucceed, 19089, out, StringVectorEvent, object) \
    X(Broadcast_OrderMovingFailed, 19090, out, StringVectorEvent, object) \
    X(Broadcast_OrderAccepted, -2627, out, StringVectorEvent, object) \
    X(Broadcast_OrderRejected, -5614, out, StringVectorEvent, object) \
    X(Broadcast_OrderCancelled, -2696, out, StringVectorEvent, object) \
    X(Broadcast_OrderInfo, -9828, out, StringEvent, object) \
    X(Broadcast_OrderGone, 18135, out, StringEvent, object) \
    X(Broadcast_OrderCancellationRequestSent, -7382, out, StringEvent, object) \
    X(Broadcast_OrderCancellationRequestRejected, -31813, out, StringVectorEvent, object) \
    X(Broadcast_OrderCancellationRequestAccepted, -19033, out, StringVectorEvent, object) \
    X(CancelOrder, -12572, in, StringVectorEvent, object) \
    X(PushOrder, -12571, in, StringVectorEvent, object) \
    X(Broadcast_ExchangeOperative, 30595, out, BooleanEvent, raw) \
    X(Set_Leverage, 16375, in, DoubleEvent, object) \
    X(Broadcast_Leverage, -3734, out, DoubleEvent, raw) \
    X(Broadcast_MaxLeverage, 15983, out, DoubleEvent, raw) \
    X(CloseAllPositions, 10490, in, IntegerEvent, object) \
    X(Broadcast_UnitID, -19537, out, DoubleEvent, raw) \
    X(Set_UnitID, -26273, in, DoubleEvent, object) \
    X(Broadcast_OrderTrade, 18460, out, StringEvent, object) \
    X(Broadcast_Trade, 18461, out, StringVectorEvent, object) \
    X(RequestFundingHistory, -28035, in, StringVectorEvent, object) \
    X(Broadcast_JournalRecord, -29111, out, StringVectorEvent, object) \
    X(Set_MovingEnabled, -24656, in, BooleanEvent, object) \
    X(Broadcast_MovingEnabled, -24655, out, BooleanEvent, raw) \
    X(Set_MovingMethod, -24648, in, IntegerEvent, object) \
    X(Broadcast_MovingMethod, -24649, out, IntegerEvent, raw) \
    X(Set_MovingChaseEnabled, -24647, in, BooleanEvent, object) \
    X(Broadcast_MovingChaseEnabled, -24646, out, BooleanEvent, raw) \
    X(Set_MovingChaseDwellTime, -24645, in, IntegerEvent, object) \
    X(Broadcast_MovingChaseDwellTime, -24644, out, IntegerEvent, raw) \
    X(Set_MovingChaseSlipThreshold, -24643, in, CurrencyEvent<currency::RPS>, raw) \
    X(Broadcast_MovingChaseSlipThreshold, -24642, out, CurrencyEvent<currency::RPS>, raw) \
    X(Broadcast_BaseFeePerGas, -22141, out, CurrencyEvent<currency::ASSET>, object) \
    X(Broadcast_MAM_Autoconversion, -11046, out, StringVectorEvent, object) \
    X(Broadcast_FeeTaker, -22140, out, CurrencyEvent<currency::PERCENT>, raw) \
    X(Broadcast_FeeMaker, -22139, out, CurrencyEvent<currency::PERCENT>, raw) \
    X(Broadcast_SymbolApiKey, -14243, out, StringEvent, object) \
    X(Broadcast_SymbolApiSecret, -1428, out, StringEvent, object) \
    X(Broadcast_SymbolApiPassphrase, 26866, out, StringEvent, object) \
    X(Broadcast_EG_RestApiAddress, 24654, out, StringEvent, object) \
    X(Broadcast_EG_WSApiPublicAddress, 29102, out, StringEvent, object) \
    X(Broadcast_EG_WSApiPrivateAddress, -29433, out, StringEvent, object) \
    X(Broadcast_FundingHistory, -20877, out, StringEvent, object)

// X(class, code, direction, payload kind, construction): the connection events but the handshake.
#define TAVRO_IPN_CONNECTION_EVENTS(X) \
    X(IPN_Ready, 2, both, VoidEvent, raw) \
    X(IPN_UnitID, 5, out, IntegerEvent, raw) \
    X(IPN_DeviceName, 6, out, StringEvent, object) \
    X(IPN_OSName, 7, out, StringEvent, object) \
    X(IPN_Comment, 8, out, StringEvent, object)
// clang-format on

namespace tavro::ipn {

enum class Direction { in, out, both };

enum class Construction { object, raw, topic_only };

// The frame an event travels in: "@" IPN frames or "#" message-bus frames.
enum class Frame { ipn, bus };

struct CatalogueEntry {
    // Qualified class name, e.g. "tavro::ipn::adapters::Set_Letter".
    std::string_view name;
    // Signed form, as get_topic returns it.
    std::int32_t code;
    // Unsigned form, as frames and subscriptions carry it.
    std::uint16_t topic;
    Direction direction;
    // The payload label: "Integer", "String list", "Currency ASSET", "Order book", ...
    std::string_view payload;
    Construction construction;
    Frame frame;
};

// Every event class: the generated ones in table order, then those written by hand.
std::span<const CatalogueEntry> catalogue();

// The "@"-frame event class of a wire topic; null for an unknown topic.
const CatalogueEntry* find_event(std::uint16_t topic);

}  // namespace tavro::ipn
