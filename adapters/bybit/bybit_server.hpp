#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/bybit/order_records.hpp"
#include "adapters/bybit/rest_client.hpp"
#include "adapters/bybit/trade_replies.hpp"
#include "adapters/server.hpp"
#include "adapters/venue_connection.hpp"
#include "foundation/http.hpp"
#include "ipn/websocket_client.hpp"

namespace tavro::adapters {

// The adapter of the Bybit exchange: the instrument list and the account over REST, and three
// venue WebSocket channels: public market data, the private account push and trade requests.
//
// Threads: the worker runs the steps; the core's poll thread runs the wallet and positions polls;
// the core's order-check thread runs the order queries; each client's connection thread runs
// that channel's hooks and frame handler; IPN I/O threads run the commands. The adapter has no
// lock of its own beside `operative_state_mutex`: its flags and times are atomics, the selected
// instrument is read once per operation, and the book is written under the core's
// orderbook_mutex.
class BybitServer final : public Server {
public:
    static const std::string REST_API_URL;
    static const std::string WEBSOCKET_PUBLIC_SPOT_API_URL;
    static const std::string WEBSOCKET_PUBLIC_LINEAR_API_URL;
    static const std::string WEBSOCKET_PUBLIC_INVERSE_API_URL;
    static const std::string WEBSOCKET_PRIVATE_API_URL;
    static const std::string WEBSOCKET_TRADE_API_URL;
    static const std::string DEFAULT_TICKER;
    static const std::string DEFAULT_CHANNEL;
    static const std::string CHANNEL_1L_10MS;
    static const std::string CHANNEL_50L_20MS;
    // Each channel is sent "ping" this long after its last one.
    static constexpr std::chrono::seconds PING_INTERVAL{20};
    // The wallet and positions polls run at most this often.
    static constexpr std::chrono::seconds POLL_PAUSE{5};
    // How long the venue has to answer an "auth" before the channel is closed.
    static constexpr std::chrono::seconds AUTH_TIMEOUT{10};
    // What an order request is refused with while the trade channel is not ready.
    static constexpr char TRADE_NOT_AUTHENTICATED[] =
        "Trade channel to exchange is not authenticated";

    BybitServer(const int& port, std::shared_ptr<JsonRegistry> registry,
                std::shared_ptr<InstanceConfiguration> configuration,
                const std::string& certificate_chain_file, const std::string& private_key_file);
    // Waits for the order check and the poll in flight, which use the members below.
    ~BybitServer();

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

    // ---- REST requests and polls (rest_polls.cpp) -----------------------------------------

    // GET of the REST address + `path`; signed with the registry's credentials when `sign`.
    std::string http_get(const std::string& path, const http::Parameters& params, bool sign);
    void fetch_instruments_list();
    void fetch_account_info();
    void fetch_wallet_by_rest_api();
    void fetch_positions_by_rest_api();
    // What the two polls do with the venue's reply to `question`: the values of the instrument
    // asked about are answers to it (see Server::answer), and the account's are written unless
    // set since the question went out; a complete list without the instrument shows it flat. A
    // reply that fails to read changes nothing and throws tavro::exception.
    void apply_wallet_reply(std::string_view reply, const Question& question);
    void apply_positions_reply(std::string_view reply, const Question& question);

    // ---- Order queries (order_queries.cpp) --------------------------------------------------

    // The core's order asker, run on the order-check thread: the venue's record of each asked
    // order, from the lists of open and lately ended orders of its symbol read as far back as
    // the orders asked were sent, then by its client id; and the fills of the orders found. The
    // round ends at its first request that fails or that the venue refuses for its rate limit;
    // the orders of a symbol not wholly answered then are asked again later.
    OrderAnswers ask_about_orders(const std::vector<OrderQuery>& queries);

    // ---- Channel hooks and operative state (connection_hooks.cpp) -------------------------

    void on_public_api_client_connected(ipn::WebSocketClient* client);
    void on_private_api_client_connected(ipn::WebSocketClient* client);
    void on_trade_api_client_connected(ipn::WebSocketClient* client);
    void on_public_api_client_disconnected(ipn::WebSocketClient* client, const std::string& reason);
    void on_private_api_client_disconnected(ipn::WebSocketClient* client,
                                            const std::string& reason);
    void on_trade_api_client_disconnected(ipn::WebSocketClient* client, const std::string& reason);
    // Sets `operative` to whether all three channels are ready, as one step.
    void update_operative_state();
    // Selects the instrument named by the registry's "ticker" (found or not) and returns it.
    std::shared_ptr<Instrument> select_instrument_from_registry();
    // Empties both sides of the book and forgets the subscribed book topic.
    void clear_orderbook();

    // ---- Public market data (public_market_data.cpp) --------------------------------------

    void on_public_api_client_message(ipn::WebSocketClient* client, const std::string& frame);

    // ---- Private and trade channel answers (channel_answers.cpp) --------------------------

    void on_private_api_client_message(ipn::WebSocketClient* client, const std::string& frame);
    void on_trade_api_client_message(ipn::WebSocketClient* client, const std::string& frame);
    void subscribe_to_private_topics();
    void answer_private_auth(const bybit::PrivateFrame& frame);
    // The answer to the private topics' subscription; `text` is the frame.
    void answer_private_subscription(const bybit::PrivateFrame& frame, const std::string& text);
    void answer_trade_auth(const bybit::TradeAnswer& answer);
    // A channel's login is done: `ready` is set once the orders are reconciled when the channel
    // has logged in before.
    void complete_login(VenueConnection& connection, std::atomic<bool>& logged_in_before,
                        ReconciledConnection carried, std::atomic<bool>& ready);
    // The answers to "order.create", "order.amend" and "order.cancel" (trade_answers.cpp).
    void answer_order_request(const bybit::TradeAnswer& answer);
    // Applies an "order" push's records to the orders they name (order_stream.cpp).
    void handle_order_records(const std::vector<bybit::OrderRecord>& records);

    // ---- Members ----------------------------------------------------------------------------

    // Written by the constructor only: the addresses, the "EG_" overrides applied.
    std::string public_spot_api_url;
    std::string public_linear_api_url;
    std::string public_inverse_api_url;
    std::string private_api_url;
    std::string trade_api_url;
    bybit::RestClient rest;

    VenueConnection public_connection;
    VenueConnection private_connection;
    VenueConnection trade_connection;
    ipn::WebSocketClient& public_api_client = public_connection.client;
    ipn::WebSocketClient& private_api_client = private_connection.client;
    ipn::WebSocketClient& trade_api_client = trade_connection.client;

    // Each channel's share of `operative`, written by its connection thread.
    std::atomic<bool> public_ready{false};
    std::atomic<bool> private_ready{false};
    std::atomic<bool> trade_ready{false};
    // The private channel is authenticated and awaits the answer to its subscription.
    std::atomic<bool> private_subscribing{false};
    // Whether the channel has logged in before (the private one: subscribed): every later login
    // may follow a gap in which orders ended unheard.
    std::atomic<bool> private_logged_in_before{false};
    std::atomic<bool> trade_logged_in_before{false};
    // The book topic the public channel was last subscribed to; a book frame of any other topic
    // is left alone. Guarded by orderbook_mutex.
    std::string subscribed_book_topic;

    // When the polls last began: written by the poll thread, read by the worker.
    std::atomic<time_point> last_wallet_fetch;
    std::atomic<time_point> last_positions_fetch;
    // Poll thread only: symbols whose last reported position is open.
    std::set<std::string> open_position_symbols;

    // Makes reading the three flags and setting `operative` one step, so that of two connection
    // threads the later reading always wins. Taken before any lock the field's callbacks take.
    std::mutex operative_state_mutex;

private:
    using ChannelHook = void (BybitServer::*)(ipn::WebSocketClient*);
    using ChannelMessage = void (BybitServer::*)(ipn::WebSocketClient*, const std::string&);
    using ChannelClose = void (BybitServer::*)(ipn::WebSocketClient*, const std::string&);
    // Installs a channel's three callbacks on its client.
    void bind_channel(ipn::WebSocketClient& client, ChannelHook connected, ChannelMessage message,
                      ChannelClose disconnected);
    void startup_instruments();
    void startup_account();
    // Hands the poll `name` to the poll thread when POLL_PAUSE has passed since `last` and no
    // poll of that name waits or runs; the poll stamps `last` as it begins, so that one held back
    // behind another keeps its pause from when it ran.
    void post_account_poll(const std::string& name, std::atomic<time_point>& last,
                           void (BybitServer::*fetch)());
    // The public channel's address for the selected instrument; empty when it has none.
    std::string public_address_of(const Instrument& instrument) const;
    void open_public_channel();
};

}  // namespace tavro::adapters
