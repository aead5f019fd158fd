#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/okx/funding_records.hpp"
#include "adapters/server.hpp"
#include "adapters/venue_connection.hpp"
#include "foundation/currency.hpp"
#include "ipn/websocket_client.hpp"

namespace tavro::adapters::okx {
// A venue frame (or REST reply) parsed on demand, and one value inside it; both are defined with
// the JSON parser in adapters/okx/okx_json.hpp, so this header stays free of it.
class Frame;
struct Value;
struct PositionRecord;
// The members of one venue order object (adapters/okx/order_parse.hpp).
struct OrderFields;
}  // namespace tavro::adapters::okx

namespace tavro::adapters {

// The adapter of the OKX exchange: signed REST polls and commands, and two venue WebSocket
// connections (public market data; private login, account, positions, orders and order requests).
//
// Threads: the worker runs the steps and decides when each poll is due; the core's poll thread runs
// the polls the running step and the login hand over; the core's order-check thread runs
// `ask_about_orders`; each client's connection thread runs its hooks and `wss_message` with the
// channel and reply handlers; IPN I/O threads run the commands and the announcement. The adapter
// has no lock of its own: its flags and times that these threads share are atomics, and the core's
// state is taken under the core's locks.
class OkxServer final : public Server {
public:
    static const std::string _PUBLIC_API_URL;
    static const std::string _PRIVATE_API_URL;
    static const std::string _REST_API_URL;
    static const std::string CHANNEL_BOOKS5;
    static const std::string CHANNEL_TICK;
    static const std::string DEFAULT_TICKER;
    static const std::string DEFAULT_CHANNEL;
    // The clock offset before the venue's time was fetched.
    static constexpr std::int64_t UNKNOWN_TIME_SHIFT = -666;
    // A connection that has been quiet this long is sent "ping".
    static constexpr std::chrono::seconds PING_INTERVAL{20};
    // The pause of the timed polls.
    static constexpr std::chrono::seconds POLL_PAUSE{30};
    // How long the venue has to answer the login before the private connection is closed.
    static constexpr std::chrono::seconds LOGIN_TIMEOUT{10};

    // Time-outs of every REST request: a venue that stalls fails the request instead of holding
    // the calling thread.
    static constexpr std::chrono::milliseconds REST_CONNECT_TIMEOUT{10'000};
    static constexpr std::chrono::milliseconds REST_TOTAL_TIMEOUT{10'000};

    OkxServer(const int& port, std::shared_ptr<JsonRegistry> registry,
              std::shared_ptr<InstanceConfiguration> configuration,
              const std::string& certificate_chain_file, const std::string& private_key_file);
    // Waits for the command, the order check and the poll in flight, which use the members below.
    ~OkxServer();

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
    void cancel_all_orders_proc() override;
    void close_all_positions_proc(const uid& request) override;
    std::map<std::string, std::string> get_orderbook_channels() override;
    void request_funding_history_proc(const uid& request, const time_point& from,
                                      const time_point& to) override;
    void on_adapter_client_connected() override;
    void on_adapter_client_disconnected() override;

    // ---- Sending on the venue connections -------------------------------------------------

    void private_send_text(const std::string& text);
    void public_send_text(const std::string& text);

    // ---- REST transport and signing (rest_transport.cpp) ----------------------------------

    // Base64 of HMAC-SHA256(secret, timestamp + method + path + body).
    static std::string get_sign(const std::string& secret, const std::string& timestamp,
                                const std::string& method, const std::string& path,
                                const std::string& body);
    static std::string get_sign(const std::string& secret, const std::int64_t& timestamp,
                                const std::string& method, const std::string& path,
                                const std::string& body);
    // Signed requests; the body whatever the HTTP status, "{}" after a transport failure. A GET
    // signs the query text it sends.
    std::string http_get(const std::string& path, const std::map<std::string, std::string>& params);
    std::string http_post(const std::string& path, const std::string& body);

    // ---- Reference and account data polls (reference_polls.cpp) ---------------------------

    void fetch_instruments_list();
    void fetch_user_data();
    void fetch_server_time();
    void fetch_leverage();
    void fetch_order_quantity_limits();
    void fetch_fee_rates();
    // What the three running polls make of a reply, as they read it once it has come: each value
    // is an answer to `question`, written as Server::answer says. The fee rates are those of the
    // instrument asked about (USDT- and USDC-margined contracts have their own).
    void apply_leverage_reply(const std::string& reply, const Question& question);
    void apply_quantity_limits_reply(const std::string& reply, const Question& question);
    void apply_fee_rates_reply(const std::string& reply, const Question& question);

    // ---- Position poll (position_poll.cpp) ------------------------------------------------

    void fetch_position();
    // What the poll makes of a reply, as it reads it once it has come: the record of the
    // instrument asked about, or a flat position when a complete answer lists none, each field
    // an answer to `question` (see Server::answer).
    void apply_positions_reply(const std::string& reply, const Question& question);
    // Whether the poll is due: 30 s after the position was last set and after the poll was last
    // handed over, whatever came of it, so a flat account with a quiet positions channel is not
    // polled on every cycle.
    bool position_poll_due(const time_point& now) const;
    // Written by the worker: when the poll was last handed over.
    std::atomic<time_point> last_position_poll{};

    // ---- Position records (position_channel.cpp) ------------------------------------------

    // Sets the position fields from a pushed record of the current instrument; ignores the
    // others.
    void apply_position_record(const okx::PositionRecord& record);
    // Writes the position fields from a record of the instrument `question` asked about, each an
    // answer to it.
    void answer_position_record(const okx::PositionRecord& record, const Question& question);

    // ---- Pending-order and fill polls (order_polls.cpp) -----------------------------------

    void fetch_orders();
    void fetch_trades_list();
    // What the two polls make of a reply, as they read it once it has come; the order poll's
    // acts only on what has not changed since `question` went out.
    void apply_pending_orders_reply(const std::string& reply, const OrderListQuestion& question);
    void apply_fills_reply(const std::string& reply);

    // ---- Order queries (order_queries.cpp) ------------------------------------------------

    // The venue's own records of the orders the core asks about, with their fills: the open and
    // then the ended orders of each instrument concerned, listed page by page as far as those
    // orders need, one query for each order the lists leave open, then the fills of the orders
    // found filled. The round ends at the first request that fails or that the venue refuses.
    OrderAnswers ask_about_orders(const std::vector<OrderQuery>& queries);
    // ask_about_orders as the core's checks call it.
    OrderAsker order_asker();
    // One round of the check on the calling thread, as the core's check thread runs it.
    void check_venue_orders();

    // ---- Unrealised profit at the best price (upl_best.cpp) -------------------------------

    void calc_upl_best();

    // ---- Funding poll and history (funding.cpp) -------------------------------------------

    void fetch_funding_list();
    // What the poll makes of its two replies, as it reads them once they have come.
    void apply_funding_rates_reply(const std::string& reply);
    void apply_funding_bills_reply(const std::string& reply);
    // The history a RequestFundingHistory asked for, read and broadcast on the command thread.
    void send_funding_history(const Instrument& current, const time_point& from,
                              const time_point& to);

    // ---- Leverage and position commands (account_commands.cpp) ----------------------------

    // The core's failure notification shows nothing: the refusal is journalled as well.
    void report_set_leverage_failure(const std::string& text);

    // ---- Connection hooks and operative state (connection_hooks.cpp) ----------------------

    void on_public_client_connected(ipn::WebSocketClient* client);
    void on_private_client_connected(ipn::WebSocketClient* client);
    void on_public_client_message(ipn::WebSocketClient* client, const std::string& frame);
    void on_private_client_message(ipn::WebSocketClient* client, const std::string& frame);
    void on_public_client_disconnected(ipn::WebSocketClient* client, const std::string& reason);
    void on_private_client_disconnected(ipn::WebSocketClient* client, const std::string& reason);
    // The venue's answer to the orders subscription completes the private connection's login.
    void complete_private_login();
    void update_operative_state();

    // ---- Channel subscriptions (subscriptions.cpp) ----------------------------------------

    void subscribe_to_public_channels(const std::shared_ptr<Instrument>& instrument,
                                      const std::string& channel);
    void subscribe_to_private_channels(const std::shared_ptr<Instrument>& instrument,
                                       const std::string& channel);
    void unsubscribe_from_public_channels(const std::shared_ptr<Instrument>& instrument,
                                          const std::string& channel);
    void unsubscribe_from_private_channels(const std::shared_ptr<Instrument>& instrument,
                                           const std::string& channel);

    // ---- Frame dispatcher (frame_dispatcher.cpp) ------------------------------------------

    void wss_message(const std::string& frame, const bool& is_public);
    void handle_event(okx::Frame& frame, const bool& is_public);

    // ---- Channel handlers: each is given the frame with its "data" opened as an array -------

    // market_data_channels.cpp
    // A "books5" push in the venue's exact layout, read and applied without the parser; false
    // for any other text, which the dispatcher reads (see okx/exact_books5.hpp).
    bool handle_exact_books5(std::string_view text);
    void handle_books5(okx::Frame& frame);
    void handle_bbo_tbt(okx::Frame& frame);
    void handle_index_tickers(okx::Frame& frame);
    void handle_price_limit(okx::Frame& frame);
    void handle_tickers(okx::Frame& frame);
    void handle_mark_price(okx::Frame& frame);
    // account_channel.cpp
    void handle_account(okx::Frame& frame);
    // position_channel.cpp
    void handle_positions(okx::Frame& frame);
    // order_channel.cpp
    void handle_orders(okx::Frame& frame);
    // funding_trades_channels.cpp
    void handle_funding_rate(okx::Frame& frame);
    void handle_trades(okx::Frame& frame);

    // ---- Operation replies (operation_replies.cpp) ----------------------------------------

    void handle_order_reply(okx::Frame& frame);
    void handle_amend_order_reply(okx::Frame& frame);
    void handle_cancel_order_reply(okx::Frame& frame);

    // ---- Order objects and cancellation reasons (order_channel.cpp) -----------------------

    std::shared_ptr<Order> fill_order_object(okx::Value& value, std::shared_ptr<Order> order);
    static std::string get_order_cancellation_reason(const int& code);
    // Writes every member the order object holds into `order`: the decoding of fill_order_object,
    // also used by the pending-order poll.
    void decode_order_fields(const okx::OrderFields& fields, Order& order);

    // ---- Instrument selection and the book's reset (connection_hooks.cpp) -------------------

    // Selects the instrument named by the registry key "ticker" and takes its figures.
    std::shared_ptr<Instrument> select_instrument_from_registry();
    // Empties both sides of the book.
    void clear_orderbook();

    // Makes reading the two flags and setting `operative` one step, so that of two connection
    // threads the later reading always wins. Taken before any lock the field's callbacks take.
    std::mutex operative_state_mutex;

    // ---- Members, in declaration order ----------------------------------------------------

    // Written by the constructor only.
    std::string public_api_url;
    std::string private_api_url;
    std::string rest_api_url;
    // Public market data; private login, account, positions, orders and order requests.
    VenueConnection public_connection;
    VenueConnection private_connection;
    ipn::WebSocketClient& public_api_client = public_connection.client;
    ipn::WebSocketClient& private_api_client = private_connection.client;
    // Milliseconds the local clock is ahead of the venue's; -666 until fetched.
    std::atomic<std::int64_t> server_time_shift{UNKNOWN_TIME_SHIFT};
    // The account's position mode as its configuration last said (fetch_user_data). The adapter
    // trades in net mode only: in long/short mode OKX shows each side as a position of its own and
    // wants the side named in every order, so the start-up goes no further.
    enum class PositionMode { unknown, net, long_short };
    std::atomic<PositionMode> position_mode{PositionMode::unknown};
    // Poll thread only: the funding poll's.
    okx::LastFunding last_funding;
    // The polls' due times: written by the worker, which hands each poll over when its time has
    // come, by the leverage and pending-order polls on the poll thread, and by the orders channel.
    std::atomic<time_point> next_leverage_fetch;
    std::atomic<time_point> next_orders_fetch;
    std::atomic<time_point> next_trades_fetch;
    std::atomic<time_point> last_funding_fetch;
    std::atomic<time_point> next_quantity_limits_fetch;
    // Set by the first confirmed login of the private connection: every later one may follow a
    // gap in the order stream.
    std::atomic<bool> private_logged_in_before{false};

    // Tests shorten the REST time-outs to keep a hanging venue brief; set before `run`.
    std::chrono::milliseconds rest_connect_timeout{REST_CONNECT_TIMEOUT};
    std::chrono::milliseconds rest_total_timeout{REST_TOTAL_TIMEOUT};
    // Worker thread only: the reply of the last start-up fetch that brought no result, for the
    // line that reports it.
    std::string last_startup_reply;
    // Worker thread only: the instrument the leverage, size, order and fill polls were last made
    // due for.
    std::string polled_instrument_id;

    // "code <code>: <msg>" of a venue reply, or "transport failure" for the empty object.
    static std::string describe_venue_reply(const std::string& reply);

private:
    // Closes both connections for a new instrument or channel and opens them again.
    void reopen_connections();
    // Hands each poll whose time has come to the poll thread, in the running step's order.
    void hand_over_due_polls();
    // Makes the polls that follow the instrument due at once when the current instrument is not
    // the one they were last made due for.
    void make_instrument_polls_due();
    void startup_instruments();
    void startup_user_data();
    // The account is in long/short mode: said on the console and in the journal, and asked
    // again after the start-up's pause.
    void refuse_position_mode();
    void startup_server_time();
};

}  // namespace tavro::adapters
