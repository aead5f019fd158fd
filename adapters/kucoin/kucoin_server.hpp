#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "adapters/kucoin/funding_state.hpp"
#include "adapters/kucoin/rest_client.hpp"
#include "adapters/server.hpp"
#include "adapters/venue_connection.hpp"
#include "foundation/http.hpp"
#include "ipn/websocket_client.hpp"

namespace tavro::adapters {

namespace kucoin {
struct Subscription;
struct PushFrame;
struct TradingReply;
struct FeeRates;
struct AccountOverview;
struct PositionReading;
struct Balances;
struct Execution;
}  // namespace kucoin

// The adapter of the KuCoin unified account's futures: the instrument list, the account and its
// polls over signed REST, and three venue WebSocket connections: public market data, the private
// account push and the trading connection.
//
// Threads: the worker runs the steps and times the polls; the core's poll thread runs the REST
// polls, the timed ones and those a login or the connections coming up ask for, one at a time; the
// core's order-check thread reads the venue's order lists, for the order checks and for the
// adoption of the venue's orders once the adapter turns operative; each client's connection
// thread runs that connection's hooks and frame handler and waits for no REST answer; IPN I/O
// threads run the commands (the leverage change among them). The flags and the poll times are
// atomics, the selected instrument is read once per operation, the book is written under the
// core's orderbook_mutex, and `connection_state_mutex` makes reading the flags and setting
// `connected` or `operative` one step. The funding state is the poll thread's.
class KuCoinServer final : public Server {
public:
    static const std::string REST_API_URL;
    static const std::string WEBSOCKET_API_PUBLIC_FUTURES_ENDPOINT;
    static const std::string WEBSOCKET_API_PRIVATE_ENDPOINT;
    static const std::string WEBSOCKET_API_TRADING_ENDPOINT;
    static constexpr char OPEN_ORDERS_PATH[] = "/api/ua/v2/unified/order/open-list";
    static constexpr char ORDER_HISTORY_PATH[] = "/api/ua/v2/unified/order/history";
    static constexpr char ORDER_DETAIL_PATH[] = "/api/ua/v1/unified/order/detail";
    static const std::string DEFAULT_TICKER;
    static const std::string DEFAULT_CHANNEL;
    static const std::string CHANNEL_1L;
    static const std::string CHANNEL_5L;
    // Each connection's keep-alive period until its welcome tells the venue's own.
    static constexpr std::chrono::seconds PING_INTERVAL{15};
    // How long the venue has to answer a login, to welcome the trading connection, or to answer
    // the private subscriptions, before the connection is closed.
    static constexpr std::chrono::seconds LOGIN_TIMEOUT{10};
    // The position is polled at most this often, and not before this long after its last update.
    static constexpr std::chrono::seconds POSITION_PAUSE{30};
    // The names of the polls on the poll thread: one of a name waits there at a time.
    static constexpr char FEE_RATES_POLL[] = "fee rates";
    static constexpr char POSITION_POLL[] = "position";
    static constexpr char ORDERS_POLL[] = "orders";
    static constexpr char LEVERAGE_POLL[] = "leverage";
    static constexpr char FUNDINGS_POLL[] = "fundings";
    static constexpr char ACCOUNT_OVERVIEW_POLL[] = "account overview";
    static constexpr char BALANCE_POLL[] = "balance";
    // What an order request is refused with while the trading connection is not welcomed.
    static constexpr char TRADING_NOT_READY[] = "Trading connection to exchange is not ready";
    static constexpr char UNSUPPORTED_ORDER_TYPE[] =
        "Order type is not supported by the exchange adapter";

    KuCoinServer(const int& port, std::shared_ptr<JsonRegistry> registry,
                 std::shared_ptr<InstanceConfiguration> configuration,
                 const std::string& certificate_chain_file, const std::string& private_key_file);
    // Waits for the command thread's command, the order-check thread's round and the poll thread's
    // poll first: they use the members below.
    ~KuCoinServer();

    // ---- Venue contract, in slot order ----------------------------------------------------

    void move_order_proc(const std::string& internal_order_id, const AssetAmount& price,
                         const std::string& request_uid) override;
    void blockchain_swap_proc(std::shared_ptr<blockchain::SwapTaskOnServer>& task) override;
    void blockchain_mint_proc(std::shared_ptr<blockchain::MintTask>& task) override;
    void blockchain_remove_proc(std::shared_ptr<blockchain::RemoveTask>& task) override;
    void worker_thread_startup_proc() override;
    void worker_thread_running_proc() override;
    void worker_thread_shutdown_proc() override;
    bool set_instrument_proc(const std::shared_ptr<Instrument>& instrument) override;
    bool set_orderbook_channel_proc(const std::string& old_channel,
                                    const std::string& new_channel) override;
    bool set_leverage_proc(const double& leverage) override;
    bool place_order_proc(const OrderType& type, const InternalOrderID& internal_order_id,
                          const OrderSide& side, ContractQuantity quantity, AssetAmount price,
                          const bool& reduce_only, std::string& error) override;
    void cancel_order_proc(const ExternalOrderID& external_order_id, const uid& request) override;
    void cancel_order_proc(const InternalOrderID& internal_order_id, const uid& request) override;
    // The body of both: names the order by its internal id when not empty, else by the venue's.
    void cancel_order_proc(const InternalOrderID& internal_order_id,
                           const ExternalOrderID& external_order_id, const uid& request);
    void cancel_all_orders_proc() override;
    void close_all_positions_proc(const uid& request) override;
    std::map<std::string, std::string> get_orderbook_channels() override;
    void request_funding_history_proc(const uid& request, const time_point& from,
                                      const time_point& to) override;
    void on_adapter_client_connected() override;
    void on_adapter_client_disconnected() override;

    // ---- REST requests, instruments and account name (rest_requests.cpp) ------------------

    // Signed requests of the REST address + `path`, with the registry's credentials.
    std::string http_get_json(const std::string& path, const http::Parameters& params);
    std::string http_post_json(const std::string& path, const std::string& body);
    void fetch_instruments_list();
    void fetch_user_data();
    // Posts the leverage change `body` and journals the venue's refusal, on the command thread.
    void change_leverage(const std::string& body);

    // ---- Account polls (rest_polls.cpp, account_polls.cpp) --------------------------------

    void fetch_fee_rates();
    void fetch_fundings();
    void fetch_account_overview();
    void fetch_position();
    void fetch_balance();
    // Adds the venue's open and recent orders the registry does not hold and brings those it
    // holds up to date; only while operative.
    void fetch_orders();
    void fetch_leverage();
    void calc_upl_best();

    // What the polls make of their replies, once read whole (rest_polls.cpp, account_polls.cpp):
    // the values of the instrument asked about are answers to `question` (see Server::answer),
    // and the account's are written unless set since the question went out at `asked`.
    void apply_fee_rates(const kucoin::FeeRates& rates, const Question& question);
    void apply_account_overview(const kucoin::AccountOverview& overview, time_point asked);
    void apply_position(const kucoin::PositionReading& reading, const Question& question);
    void apply_balances(const kucoin::Balances& balances, const Question& question);
    // Adds the orders the registry does not hold. An order it holds ends as its record ends, and
    // one waiting for its acknowledgement or rejected for want of it is taken back; the figures
    // of an order acknowledged and still live are left to the order checks, which no push
    // outruns.
    void adopt_orders(const std::vector<std::shared_ptr<Order>>& orders);

    // ---- Order queries (order_queries.cpp) ------------------------------------------------

    // The core's order checks, on the order-check thread: per symbol, the open-order list and
    // the history list page by page as far as the orders asked about need, up to a few pages of
    // each, and an order they cannot tell of by its client id. The first request that fails or is
    // refused (the rate limit's "429000" among them) ends the round, interrupted, and so does the
    // adapter stopping, before the next request.
    OrderAnswers ask_orders(const std::vector<OrderQuery>& queries);
    // False when the round is to end as the adapter stops.
    bool ask_orders_of(const std::string& symbol, const std::vector<const OrderQuery*>& queries,
                       OrderAnswers& answers);
    // The venue's record of the order of that client id in `symbol`; null when the venue answers
    // that it holds none. A failed or refused request throws.
    std::shared_ptr<Order> ask_order(const std::string& symbol, const std::string& client_order_id);

    // ---- Connection hooks and state (connection_hooks.cpp) --------------------------------

    void on_public_client_connected(ipn::WebSocketClient* client);
    void on_private_client_connected(ipn::WebSocketClient* client);
    void on_trading_client_connected(ipn::WebSocketClient* client);
    void on_public_client_disconnected(ipn::WebSocketClient* client, const std::string& reason);
    void on_private_client_disconnected(ipn::WebSocketClient* client, const std::string& reason);
    void on_trading_client_disconnected(ipn::WebSocketClient* client, const std::string& reason);
    // Sets `connected` to whether all three connections are up and, while they are, hands the
    // position, order and leverage polls to the poll thread and makes the other polls due.
    void set_connected_state();
    void subscribe_to_public_api_channels();
    // The private subscriptions, each awaiting its answer; then the fee-rate poll is handed over.
    void subscribe_to_private_api_channels();
    // Has the private connection follow the order and position streams of `ticker` too: at once
    // while its login stands, else from its next login.
    void follow_instrument_streams(const std::string& ticker);
    // The venue's answer to a private subscription: once the venue has taken every one the login
    // made, the private connection is ready; a refusal is reported and closes the connection,
    // which logs in and subscribes again.
    void answer_private_subscription(const kucoin::PushFrame& answer);
    // Whether every private subscription sent has been answered.
    bool private_subscriptions_answered();
    // Selects the instrument named by the registry's "ticker" (found or not) and returns it.
    std::shared_ptr<Instrument> select_instrument_from_registry();

    // ---- Frames (channel_frames.cpp) ------------------------------------------------------

    void on_public_client_message(ipn::WebSocketClient* client, const std::string& frame);
    void on_private_client_message(ipn::WebSocketClient* client, const std::string& frame);
    void on_trading_client_message(ipn::WebSocketClient* client, const std::string& frame);

    // The private topics (order_stream.cpp): false for a frame of none of them.
    bool handle_private_push(const std::string& text);
    // orders_mutex held: the order stream's record `parsed` (parse_order's order) of `order`. An
    // order filled or cancelled before stays so.
    void apply_order_record(Order& order, const Order& parsed);
    // Whether the registry holds the order of `fill`, by its client or its venue order id.
    bool holds_order_of(const kucoin::Execution& fill);
    // The replies to "uta.order", "uta.amend" and "uta.cancel" (trade_answers.cpp).
    void answer_trading_reply(const kucoin::TradingReply& reply);

    // ---- Market data (public_market_data.cpp) ---------------------------------------------

    // Applies a book snapshot, a public trade, the mark and index price or the funding rate;
    // false for any other frame. A frame that cannot be read throws before anything changes.
    bool apply_market_data(const std::string& frame);
    // Empties the book, which then follows no connection until the next snapshot.
    void clear_orderbook();

    void schedule_funding_fetch(std::chrono::nanoseconds delay);
    void schedule_fee_rates_fetch(std::chrono::nanoseconds delay);
    void schedule_account_overview_fetch(std::chrono::nanoseconds delay);
    void schedule_balance_fetch(std::chrono::nanoseconds delay);

    // ---- Members ----------------------------------------------------------------------------

    // Written by the constructor only: the addresses, the "EG_" overrides applied.
    std::string public_api_url;
    std::string private_api_url;
    std::string trading_api_url;
    kucoin::RestClient rest;

    VenueConnection public_connection;
    VenueConnection private_connection;
    VenueConnection trading_connection;
    ipn::WebSocketClient& public_client = public_connection.client;
    ipn::WebSocketClient& private_client = private_connection.client;
    ipn::WebSocketClient& trading_client = trading_connection.client;

    // Each connection's pair, written together by its connection thread: up, and its share of
    // `operative`.
    std::atomic<bool> public_connected{false};
    std::atomic<bool> private_connected{false};
    std::atomic<bool> trading_connected{false};
    std::atomic<bool> public_ready{false};
    std::atomic<bool> private_ready{false};
    std::atomic<bool> trading_ready{false};

    // When each poll is next due.
    std::atomic<time_point> next_funding_fetch;
    std::atomic<time_point> next_fee_rates_fetch{time_point{}};
    std::atomic<time_point> next_account_overview_fetch{time_point{}};
    std::atomic<time_point> next_balance_fetch{time_point{}};
    // When the position poll last ran, whatever came of it.
    std::atomic<time_point> last_position_poll{time_point{}};
    // Poll thread only: the funding poll runs there.
    kucoin::LastFunding last_funding;
    // Set when the adapter turned operative and the adoption of the venue's orders has not yet
    // been handed to the order-check thread. Worker thread only.
    bool orders_to_adopt = false;

    // Taken before private_streams_mutex when both are held.
    std::mutex connection_state_mutex;

    // The instruments whose order and position streams the private connection follows, in the
    // order they were selected: the current one and every one before it in this run, so that an
    // order left live on an earlier instrument still hears how it ends. Each login subscribes
    // them all; an instrument selected while the login stands is added to its subscriptions.
    // The ids of the subscriptions the venue has not answered yet: the adapter is not operative
    // while there are any, as the records of what it placed could go unheard; and when the
    // private connection is closed unless the venue has answered them all by then. All five
    // guarded by `private_streams_mutex`.
    std::mutex private_streams_mutex;
    std::vector<std::string> followed_tickers;
    bool private_streams_open = false;
    std::set<std::string> awaited_subscriptions;
    time_point subscriptions_due = time_point::max();

private:
    using ConnectionHook = void (KuCoinServer::*)(ipn::WebSocketClient*);
    using ConnectionMessage = void (KuCoinServer::*)(ipn::WebSocketClient*, const std::string&);
    using ConnectionClose = void (KuCoinServer::*)(ipn::WebSocketClient*, const std::string&);
    void bind_connection(ipn::WebSocketClient& client, ConnectionHook connected,
                         ConnectionMessage message, ConnectionClose disconnected);
    void startup_instruments();
    // Opens an idle connection the spacing allows, and pings an open one when due.
    void keep_connection(VenueConnection& connection, const char* name, time_point now);
    // Sets `operative` from the three shares and the private subscriptions' answers; true when it
    // rose.
    bool update_operative_state();
    void copy_instrument_sizes();
    // Runs a poll that a login, the connections coming up or the rise to operative asked for: its
    // failure is printed and journalled, and what comes after it goes on.
    void run_reported(void (KuCoinServer::*poll)());
    // Hands `poll` to the poll thread under `name`, to run with run_reported.
    void post_reported(const std::string& name, void (KuCoinServer::*poll)());
    // Hands `poll` of the running step to the poll thread under `name`; a failure is reported as
    // the running step's own errors are.
    void post_timed(const std::string& name, void (KuCoinServer::*poll)());
    // private_streams_mutex held: sends `subscription` and awaits its answer.
    void send_awaited(const kucoin::Subscription& subscription);
    // Closes the private connection when its subscriptions are overdue at `now`.
    void enforce_subscription_answers(time_point now);
    void log_in(VenueConnection& connection, bool private_connection);
    // A close hook's work: the connection's pair cleared and `connected` recomputed.
    void connection_ended(VenueConnection& connection, std::atomic<bool>& up,
                          std::atomic<bool>& ready, const char* name, const std::string& reason);
    void answer_private_login(bool succeeded, const std::string& reason);
    // Adds `ticker` to `followed_tickers`; false when it is there already. Under
    // private_streams_mutex.
    bool add_followed_ticker(const std::string& ticker);
};

}  // namespace tavro::adapters
