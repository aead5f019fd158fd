#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "adapters/mexc/depth_book.hpp"
#include "adapters/mexc/rest_client.hpp"
#include "adapters/mexc/stream_frames.hpp"
#include "adapters/server.hpp"
#include "adapters/venue_connection.hpp"
#include "foundation/http.hpp"
#include "ipn/websocket_client.hpp"

namespace tavro::adapters {

// The adapter of the MEXC contract market. It watches and does not trade: the contract list and
// the account's name over REST, one venue WebSocket connection with the selected contract's
// depth, trades, index and fair prices and, after its login, the position; the position and
// assets polled every 5 s; the unrealised profit at the best book price. Every order is refused.
//
// Threads: the worker runs the steps, the account polls and the price reads an opening makes due;
// the connection thread runs the open and close hooks, the frame handler and the depth snapshot
// reads they make (the book's pushes wait for the snapshot they follow); IPN I/O threads run
// the commands. Prices and the position are written by both threads: a push unless the field
// holds a value of a later venue time, a poll's answer unless the field was written after its
// question went out (or, for a price, holds a later venue time), each as one step under the
// field's mutex; the book and whether it holds a snapshot are used under the core's
// orderbook_mutex; flags and times are atomics, and the selected instrument is read once per
// operation.
class MexcServer final : public Server {
public:
    static const std::string REST_API_HOST;
    static const std::string WEBSOCKET_API_HOST;
    static const std::string DEFAULT_TICKER;
    static const std::string DEFAULT_CHANNEL;
    static const std::string CHANNEL_ONLY;
    static constexpr std::chrono::seconds PING_INTERVAL{15};
    // The position and assets polls run this often.
    static constexpr std::chrono::seconds POLL_PAUSE{5};
    // How long the venue has to answer the login before the connection is closed.
    static constexpr std::chrono::seconds LOGIN_TIMEOUT{10};
    // Depth snapshots after a gap are taken at most this often.
    static constexpr std::chrono::seconds SNAPSHOT_SPACING{1};

    MexcServer(const int& port, std::shared_ptr<JsonRegistry> registry,
               std::shared_ptr<InstanceConfiguration> configuration,
               const std::string& certificate_chain_file, const std::string& private_key_file);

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

    // ---- REST requests and polls (rest_polls.cpp) -----------------------------------------

    // A contract request; only a signed one names the API key.
    std::string http_get_json_v1(const std::string& path, const http::Parameters& params,
                                 bool sign);
    // An account-key request, always signed.
    std::string http_get_json_v3(const std::string& path, const http::Parameters& params);
    void fetch_instruments_list();
    void fetch_user_data();
    void fetch_mark_price();
    void fetch_index_price();
    void fetch_last_price();
    void fetch_position();
    void fetch_assets();
    // Seeds the book from the venue's depth snapshot of the selected contract.
    void fetch_depth_snapshot();
    // What the polls do with a reply once it has come: the price under `price_member` into
    // `field`, and the first open position (a flat account without one) into the position
    // fields, each an answer to `question` (see Server::answer; the price weighed by the reply's
    // venue time too); the snapshot into the book. A reply that cannot be read fails and changes
    // nothing.
    void take_price(const std::string& reply, const char* price_member, ServerField<double>& field,
                    const Question& question);
    void take_open_positions(const std::string& reply, const Question& question);
    void take_depth_snapshot(const std::string& reply);

    // ---- Connection hooks (connection_hooks.cpp) ------------------------------------------

    void on_wss_client_connected(ipn::WebSocketClient* client);
    void on_wss_client_disconnected(ipn::WebSocketClient* client, const std::string& reason);
    void subscribe_to_public_api_channels();
    // Empties the book, which then holds no snapshot.
    void clear_orderbook();

    // ---- Stream messages (stream_messages.cpp) --------------------------------------------

    void on_wss_client_message(ipn::WebSocketClient* client, const std::string& text);

    // ---- Worker (worker_steps.cpp) --------------------------------------------------------

    void calc_upl_best();
    void schedule_position_fetch(std::chrono::nanoseconds delay);
    void schedule_assets_fetch(std::chrono::nanoseconds delay);

    // ---- Members ----------------------------------------------------------------------------

    // Written by the constructor only: the hosts, the "EG_" overrides applied.
    std::string rest_api_host;
    std::string websocket_api_host;
    mexc::RestClient rest;

    VenueConnection connection;
    ipn::WebSocketClient& wss_client = connection.client;

    // When the account polls are next due.
    std::atomic<time_point> next_position_fetch{};
    std::atomic<time_point> next_assets_fetch{};
    // The book as the depth stream keeps it; guarded by orderbook_mutex.
    mexc::DepthBook depth_book{orderbook};
    // Connection thread: when the last depth snapshot was asked for.
    std::atomic<time_point> last_snapshot_request{};
    // Set by the opening of the connection: the worker reads the prices on its next step, so
    // that the connection thread reads frames rather than waits for them.
    std::atomic<bool> price_reads_due{false};

private:
    void startup_instruments();
    void startup_account();
    // GET of a price of the selected contract: `path` followed by its symbol, or `path` with the
    // parameter "symbol"; written into `field` as take_price says.
    void fetch_price(const std::string& path, bool symbol_parameter, const char* price_member,
                     ServerField<double>& field, const char* context);
    // Applies a depth push to the book; a gap takes a new snapshot when the spacing allows.
    void handle_depth(const mexc::DepthUpdate& push);
    void handle_deals(const std::vector<mexc::Deal>& deals);
    void handle_position(const mexc::StreamFrame& frame);
    void handle_login_refused(const std::string& why);
    // Runs a read that the connection outlives: a failure is shown and the caller goes on.
    void read_or_report(void (MexcServer::*read)());
};

}  // namespace tavro::adapters
