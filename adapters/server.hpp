#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adapters/command_thread.hpp"
#include "adapters/moving_method.hpp"
#include "adapters/order_check_thread.hpp"
#include "adapters/poll_thread.hpp"
#include "adapters/price_decimals.hpp"
#include "adapters/registered_orders.hpp"
#include "adapters/selected_instrument.hpp"
#include "adapters/server_field.hpp"
#include "adapters/venue_order_record.hpp"
#include "foundation/blockchain.hpp"
#include "foundation/currency.hpp"
#include "foundation/instance_configuration.hpp"
#include "foundation/instrument.hpp"
#include "foundation/json_registry.hpp"
#include "foundation/order.hpp"
#include "foundation/orderbook.hpp"
#include "foundation/trade.hpp"
#include "foundation/uid.hpp"
#include "ipn/orderbook_payload.hpp"
#include "journal/journal_record.hpp"

namespace tavro::ipn {
struct RawEvent;
class Server;
class ServerWebSocketSession;
}  // namespace tavro::ipn

namespace tavro::adapters {

// One attempt to move a live order to a new price; pending until the venue reports it.
struct OrderMovingRequest {
    tavro::uid uid;
    std::shared_ptr<Order> order;
    // A copy of the order's price when the attempt began.
    currency::Currency<currency::ASSET> from_price;
    // The target, with 8 decimals and the unit "NTN" in the IPN's moving events; the venue is sent
    // its value with the decimals of the tick (order_price_decimals).
    currency::Currency<currency::ASSET> to_price;
    // Set when a login followed the attempt, or the venue left it unanswered past the
    // acknowledgement limit: its answer is taken as lost, and the order's price as the venue next
    // shows it concludes the attempt.
    bool answer_lost = false;
    // When the attempt went to the venue, by the core's clock.
    std::chrono::system_clock::time_point sent_time{};
};

// The venue-independent core of every venue adapter: observable fields, order registry, order
// book, instruments, moving requests, blockchain task queues, the IPN endpoint and the worker.
// A venue derives from it and implements the 19 operations of the venue contract.
//
// Threads: the main thread constructs, runs and stops; the worker steps the automaton, the orders
// and the task queues; IPN I/O threads run the command handlers and client hooks; each venue
// connection thread runs that venue's frame handlers; the order-check thread asks the venue about
// orders, the poll thread runs the venue's REST polls and the command thread the venue's REST
// requests of the robots' commands, so that none of the others waits for a venue's answer.
//
// Locks, outermost first; a thread that holds one takes only locks of a later group:
//   1. automaton_mutex (the worker, for its whole life), the IPN subscriber mutex (a command
//      handler) and each venue client's ready mutex (a venue frame handler).
//   2. orders_mutex, or one of swap_tasks_mutex, mint_tasks_mutex, remove_tasks_mutex; never two
//      of these at once. Order records are read and written only under orders_mutex, and task
//      records only under their queue's mutex.
//   3. moving_requests_mutex, cancellation_requests_mutex, active_orders_mutex, orderbook_mutex,
//      account_maps_mutex, the
//      wallets then equity_marks map-field mutexes, trades_mutex, core_mutex, the registry's lock.
//      None of these is held across another lock of this group except the map fields in that
//      order.
//   4. instruments_mutex, each field's own mutex, the IPN session-set mutex, the selected
//      instrument's lock and the console's mutex: held only for their own access (a venue loader
//      may broadcast the instrument list under instruments_mutex; an answer's write holds the
//      selected instrument's lock while it takes one field's own mutex).
// A field's `set` may run default_all or broadcast_all, which take group 2 and 3 locks, so a
// field is set holding no group 3 or 4 lock.
class Server {
public:
    using time_point = std::chrono::system_clock::time_point;
    using AssetAmount = currency::Currency<currency::ASSET>;
    using ContractQuantity = currency::Currency<currency::CONT>;
    using UsdAmount = currency::Currency<currency::USD>;
    using PercentAmount = currency::Currency<currency::PERCENT>;
    using RpsAmount = currency::Currency<currency::RPS>;

    // What a venue that places no orders refuses every order with.
    static constexpr char ORDERS_NOT_SUPPORTED[] = "Order entry is not supported on this venue";
    // What an operation a venue does not offer is answered with.
    static constexpr char NOT_SUPPORTED[] = "Not supported on this venue";

    enum class WorkingThreadState : std::int32_t {
        stopped = 0,
        startup = 1,
        running = 2,
        shutdown = 3,
        delay = 4
    };

    // The automaton's state, written by the worker and the venue steps it runs and by `stop` on
    // the main thread. Once shutdown, only stopped replaces it, so a shutdown requested by `stop`
    // is never overwritten by a venue step that writes the state at the same moment.
    class AutomatonState {
    public:
        explicit AutomatonState(WorkingThreadState initial) : state(initial) {}
        AutomatonState& operator=(WorkingThreadState next);
        operator WorkingThreadState() const { return state.load(); }
        WorkingThreadState load() const { return state.load(); }

    private:
        std::atomic<WorkingThreadState> state;
    };

    static constexpr std::chrono::nanoseconds SOURCE_RECONNECT_TIMEOUT{10'000'000'000};

    Server(const int& port, std::shared_ptr<JsonRegistry> registry,
           std::shared_ptr<InstanceConfiguration> configuration,
           const std::string& certificate_chain_file, const std::string& private_key_file);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    // Not virtual: the adapter is never destroyed through the base (each venue's class is final).
    // A venue that was run must have returned from `stop` before it is destroyed.
    ~Server();

    // Starts the IPN endpoint and the worker; acts only while the automaton is stopped.
    void run();
    // Stops the IPN endpoint and waits until the venue's shutdown step has stopped the worker.
    void stop();

    void delay_adapter_automaton(const std::chrono::nanoseconds& d, const WorkingThreadState& next);
    void set_fundings_request_interval(const std::chrono::seconds& s);
    // The first four characters, "&#215;" and the last four; texts shorter than 9 characters
    // are shown as the mask alone (the empty text stays empty).
    static std::string masquerade_api_creds(const std::string& text);

    // One worker cycle without its pause: the automaton step, the per-order step with the purge,
    // the requests left unanswered, the task queues. Returns false, doing nothing, once the
    // automaton is stopped.
    bool worker_cycle();
    // Ends the worker's pause at once, so that order work (a command, a venue's answer or push
    // that changes an order) is done in a cycle now rather than after the pause. Any thread;
    // takes only the worker's wake lock.
    void wake_worker();

    // The clock every wait of the core reads (delays, acknowledgement limit, purge, dwell).
    time_point now() const;
    // The same clock as the kernel last ticked it, behind by a few milliseconds at most and read
    // in a tenth of the time: for a connection's keep-alive, which every frame puts off.
    time_point coarse_now() const;

    // ---- Venue contract, in slot order ----------------------------------------------------

    // Worker (or the I/O thread of a push), orders_mutex held. Sends a price amendment and later
    // reports it with report_order_moving_succeed or report_order_moving_failed.
    virtual void move_order_proc(const std::string& internal_order_id, const AssetAmount& price,
                                 const std::string& request_uid) = 0;
    // Worker, the queue's mutex held. Runs the task elsewhere and reports it exactly once.
    virtual void blockchain_swap_proc(std::shared_ptr<blockchain::SwapTaskOnServer>& task) = 0;
    virtual void blockchain_mint_proc(std::shared_ptr<blockchain::MintTask>& task) = 0;
    virtual void blockchain_remove_proc(std::shared_ptr<blockchain::RemoveTask>& task) = 0;
    // Worker, automaton_mutex held. One start-up step per call; sets `state` to running when done,
    // or delays the automaton by SOURCE_RECONNECT_TIMEOUT after a failed step.
    virtual void worker_thread_startup_proc() = 0;
    // Worker, automaton_mutex held. Keeps the venue connections and polls; returns promptly.
    virtual void worker_thread_running_proc() = 0;
    // Worker, automaton_mutex held, right after `operative` was cleared. Closes the connections
    // and, once all are closed, sets `state` to stopped.
    virtual void worker_thread_shutdown_proc() = 0;
    // I/O thread (or the main thread from a venue constructor); always given an empty pointer:
    // the venue follows the instrument stored under "ticker". The result is ignored.
    virtual bool set_instrument_proc(const std::shared_ptr<Instrument>& instrument) = 0;
    // I/O thread. True accepts the channel, which the core then stores and broadcasts.
    virtual bool set_orderbook_channel_proc(const std::string& old_channel,
                                            const std::string& new_channel) = 0;
    // I/O thread. True: the venue is asked (a venue that asks over REST hands the request to the
    // command thread); false: it cannot be, for want of an instrument or of a leverage on this
    // venue, and the core refuses the command.
    virtual bool set_leverage_proc(const double& leverage) = 0;
    // Worker, orders_mutex held. True: the request was handed to the venue and its acknowledgement
    // is awaited; false: the order is refused with `error` as its note.
    virtual bool place_order_proc(const OrderType& type, const InternalOrderID& internal_order_id,
                                  const OrderSide& side, ContractQuantity quantity,
                                  AssetAmount price, const bool& reduce_only,
                                  std::string& error) = 0;
    // I/O thread. The venue reports the request with the cancellation notifications.
    virtual void cancel_order_proc(const ExternalOrderID& external_order_id,
                                   const uid& request) = 0;
    virtual void cancel_order_proc(const InternalOrderID& internal_order_id,
                                   const uid& request) = 0;
    // I/O thread.
    virtual void cancel_all_orders_proc() = 0;
    // I/O thread. A venue that asks over REST hands the request to the command thread.
    virtual void close_all_positions_proc(const uid& request) = 0;
    // I/O thread or the thread that raises `connected` or `operative`: channel key to label.
    virtual std::map<std::string, std::string> get_orderbook_channels() = 0;
    // I/O thread. A venue that serves it answers with its own broadcast, asking over REST on the
    // command thread.
    virtual void request_funding_history_proc(const uid& request, const time_point& from,
                                              const time_point& to) = 0;
    // I/O thread, within the snapshot a client's IPN_Ready asked for, after its fields and lists:
    // what it broadcasts goes to that client alone, before the operative flag.
    virtual void on_adapter_client_connected() = 0;
    // I/O thread, after a client's connection ended.
    virtual void on_adapter_client_disconnected() = 0;

    // ---- Field catalogue and bulk broadcasts --------------------------------------------------

    // What a picture of the adapter holds of the orders and fills.
    enum class Picture {
        // Every order the registry holds and every fill reported: a client's snapshot.
        whole,
        // The orders the worker steps (those not ended, and those changed since its last walk)
        // and no fill: the rise after a gap, as every client heard the rest when it happened.
        rise
    };
    // Returns the account, position and market fields to their defaults.
    void default_all();
    // Sends every field but connected, operative, max_price and min_price, and every list, with
    // the orders and fills of `picture`.
    void broadcast_all(Picture picture = Picture::whole);

    // ---- Market data, instruments and account ---------------------------------------------

    std::shared_ptr<Instrument> get_instrument(const std::string& id);
    std::shared_ptr<Instrument> get_instrument(const std::string& ticker, const ContractType& type);
    void set_instrument(const std::string& name);
    void broadcast_instrument();
    void set_orderbook_channel(const std::string& channel);
    void broadcast_orderbook_channel();
    void broadcast_orderbook_channels_list();
    // Takes no lock: a venue loader calls it holding instruments_mutex.
    void broadcast_instruments_list();
    // What venue code knows of the book's levels as it has the book sent: they may have changed
    // since the book was last encoded, or they are the levels encoded then, so that the payload
    // can differ from the last one only by its time field.
    enum class BookLevels { may_have_changed, as_last_encoded };
    // Sends the book when both first levels have a positive price and the payload changed.
    void broadcast_orderbook(BookLevels levels = BookLevels::may_have_changed);
    // The two parts of broadcast_orderbook, holding orderbook_mutex. The encoding: true when the
    // book is to be sent, its payload then in last_orderbook_payload. The hand-off of that
    // payload's frame to the IPN server.
    bool encode_orderbook(BookLevels levels = BookLevels::may_have_changed);
    void hand_off_orderbook();
    void set_core_id(const std::string& id);
    void broadcast_core_id();
    void set_core_address(const std::string& address);
    void broadcast_core_address();
    void set_upl_mark(const std::string& key, const AssetAmount& amount);
    void broadcast_upl_marks() const;
    void set_avl(const std::string& coin, const AssetAmount& amount);
    void broadcast_avls() const;
    void broadcast_position_tokens();

    // ---- Order registry ---------------------------------------------------------------------

    bool has_order(const InternalOrderID& id);
    bool has_order(const ExternalOrderID& id);
    std::shared_ptr<Order> get_order(const InternalOrderID& id, bool create);
    std::shared_ptr<Order> get_order(const ExternalOrderID& id, bool create);
    std::shared_ptr<Order> get_active_order_by_id(const InternalOrderID& id, bool create);
    std::shared_ptr<Order> get_active_order_by_id(const ExternalOrderID& id, bool create);
    // Throws "Order duplicate" for an internal order id already registered.
    void add_order(std::shared_ptr<Order> order);

    // ---- Order reconciliation ---------------------------------------------------------------

    // What an order left unanswered past the acknowledgement limit is rejected with.
    static constexpr char NO_ACKNOWLEDGEMENT[] = "There is no ACK to order from exchange";
    // What an accepted order the venue no longer knows is cancelled with.
    static constexpr char UNKNOWN_TO_VENUE[] = "Order is unknown to exchange";
    // How long a sent order waits for the venue's acknowledgement.
    static constexpr std::chrono::seconds ACKNOWLEDGEMENT_TIMEOUT{60};

    // What a connection that logged in again carries: the venue's order records, or the order
    // requests and their answers (on a venue with one private connection, both).
    enum class ReconciledConnection { order_stream, order_requests };
    // A venue connection thread, after a login that may have followed a gap, before the
    // connection counts as ready: every order the registry holds open on the venue (sent,
    // accepted or active) or rejected at the acknowledgement limit is asked about on the next
    // check, and every moving attempt pending now has lost its answer. After a login of the
    // connection that carries the order requests, every pending cancellation request that was
    // handed to the venue has lost its answer too. Takes orders_mutex.
    void reconcile_orders_after_login(ReconciledConnection connection);
    // The worker, in the venue's running step: when a check is due and no round is in flight,
    // runs check_orders(ask) on the order-check thread and returns at once.
    void start_order_check(OrderAsker ask);
    bool order_check_in_flight() const;
    // Whether the round in flight is to end at once, as the adapter is stopping: a venue's page
    // loop asks before each request.
    bool order_checks_stopping() const;
    // Waits for the round in flight and ends the order-check thread. `stop` calls it; a venue
    // that starts checks calls it first in its destructor, as a round uses the venue's members.
    void stop_order_checks();
    // One round, on the caller's thread and holding no order lock: asks `ask` about the orders
    // whose check is due and applies its answers, then reports the fills it brought. Does
    // nothing while no check is due.
    void check_orders(const OrderAsker& ask);
    // orders_mutex held: applies the venue's record of `order` as its push would. An order
    // already filled or cancelled stays so.
    void apply_venue_record(Order& order, const VenueOrderRecord& record);
    // orders_mutex held: an order waiting for its acknowledgement, or rejected at its limit, is
    // accepted with `venue_id` (kept when empty) and reported so at once. True when it was.
    bool take_back_order(Order& order, const ExternalOrderID& venue_id);
    // orders_mutex held, once the venue showed `order` at its price (a push, a poll or a check):
    // each moving attempt of it whose answer was lost with a connection is concluded, succeeded
    // when that price is its target and failed otherwise.
    void conclude_lost_moves(const Order& order);

    // What a poll of the venue's open orders notes as its question goes out: its answer acts only
    // on what has not changed since.
    struct OrderListQuestion {
        // order_check_logins then.
        std::uint64_t login = 0;
        // The internal ids of the registry's orders that had not ended then.
        std::set<std::string> open_orders;
    };
    // Takes orders_mutex.
    OrderListQuestion note_order_list_question();
    // orders_mutex held: whether the registry's order of that internal id ended after the
    // question went out. The venue listed it as it stood before.
    bool ended_since(const OrderListQuestion& question, const InternalOrderID& id);
    // orders_mutex held: conclude_lost_moves for an answer to `question`, unless a login has
    // followed the question: the moves that login found unanswered may be newer than the answer.
    void conclude_lost_moves(const Order& order, const OrderListQuestion& question);

    // ---- Cancellation requests --------------------------------------------------------------

    // What a cancellation request whose answer was lost is rejected with, by what the venue
    // showed of its order after the login.
    static constexpr char CANCELLATION_LOST_LIVE[] =
        "Exchange holds the order live: the cancellation's answer was lost";
    static constexpr char CANCELLATION_LOST_UNCHECKED[] =
        "Order could not be checked at exchange: the cancellation's answer was lost";
    static constexpr char CANCELLATION_LOST_NOT_HELD[] =
        "Order is not held by adapter: the cancellation's answer was lost";
    // IPN I/O thread, before the venue is handed the request: it is pending until answered.
    void track_cancellation_request(const uid& request, const InternalOrderID& internal_order_id,
                                    const ExternalOrderID& external_order_id);
    // What a cancellation ends an order with that the venue was never sent.
    static constexpr char CANCELLED_UNSENT[] = "Cancelled before it was sent to exchange";
    // IPN I/O thread. A cancellation never reaches the venue before its order: an order still
    // queued is not sent at all and ends cancelled at once, the request answered accepted; one on
    // its way to the venue has the request wait, neither pending nor handed over, until the venue
    // has answered it (waiting_cancellations). Any other request is tracked, handed to the venue's
    // cancel_order_proc and recorded as gone out, so that only a later login can take its
    // answer.
    void request_cancellation(const InternalOrderID& internal_order_id, const uid& request);
    void request_cancellation(const ExternalOrderID& external_order_id, const uid& request);
    // orders_mutex held: each cancellation request of `order` whose answer was lost is answered
    // from the order as the adapter holds it: accepted when it ended cancelled, rejected when it
    // ended otherwise, and rejected with `live_reason`, when one is given, while it is live.
    void answer_lost_cancellations(const Order& order, const char* live_reason = nullptr);

    // ---- Venue polls --------------------------------------------------------------------------

    // Any thread: hands the venue's REST poll `poll` to the poll thread under `name` and returns
    // at once; a poll of that name already waiting makes it a no-op. What the poll throws is
    // reported as the worker reports its steps' errors, with `context` appended.
    void post_poll(const std::string& name, const std::string& context, std::function<void()> poll);
    // Drops the polls that wait and waits for the one that runs. `stop` calls it; a venue that
    // posts polls calls it first in its destructor, as a poll uses the venue's members.
    void stop_polls();
    // The time on the clock the fields stamp their sets with (the system clock, whatever
    // `time_source` says). A poll notes it as its question goes out and writes the answer with
    // set_if_set_before it, so that a push, a command's answer or a later poll that set the field
    // after the question keeps its newer value.
    static time_point field_time();

    // What a REST question about the selected instrument notes as it goes out: the instrument
    // selected then and field_time.
    struct Question {
        std::shared_ptr<Instrument> instrument;
        time_point asked;
    };
    Question ask_about_selected() const;
    // Writes `value`, the answer to `question`, into `field` while the instrument asked about is
    // still the one selected, and only unless the field holds a newer value (see
    // ServerField::set_answer; `venue` is the venue's time of the value, when the answer states
    // one). The check of the instrument and the write are one step: no selection comes between
    // them. True when written.
    template <typename T>
    bool answer(ServerField<T>& field, const T& value, const Question& question,
                std::optional<time_point> venue = std::nullopt) {
        return field.set_answer(value, question.asked, venue, [&](const auto& write) {
            instrument.while_selected(question.instrument, write);
        });
    }
    // Holding the wallets and then the equity marks, runs `fill` with both maps when neither was
    // written since `asked`, so that an answer asked before a fall fills nothing the fall
    // emptied. The maps are released, and broadcast, equity marks first. True when it ran.
    template <typename Fill>
    bool answer_account_maps(time_point asked, const Fill& fill) {
        std::lock_guard wallets_lock(wallets.mutex);
        std::lock_guard equities_lock(equity_marks.mutex);
        if (!(wallets.last_set < asked) || !(equity_marks.last_set < asked)) return false;
        auto wallets_guard = wallets.acquire();
        auto equities_guard = equity_marks.acquire();
        fill(*wallets_guard, *equities_guard);
        return true;
    }

    // ---- Venue commands -------------------------------------------------------------------

    // Any thread: hands the venue's REST request of a robot's command to the command thread and
    // returns at once. The commands run one at a time, in the order they were handed over; what
    // one throws is printed on the console with `context` appended.
    void post_command(const std::string& context, std::function<void()> command);
    // Drops the commands that wait and waits for the one that runs. `stop` calls it; a venue that
    // posts commands calls it first in its destructor, as a command uses the venue's members.
    void stop_commands();

    // ---- Order moving -----------------------------------------------------------------------

    std::shared_ptr<OrderMovingRequest> get_moving_request(const uid& request_uid);
    // The pending request of the order `id` to `price`, the prices compared as they are sent to
    // the venue: with the decimals of the selected instrument's tick, at least 8.
    std::shared_ptr<OrderMovingRequest> get_moving_request(const InternalOrderID& id,
                                                           const AssetAmount& price);
    void report_order_moving_initiated(const std::shared_ptr<OrderMovingRequest>& request);
    void report_order_moving_succeed(const std::shared_ptr<OrderMovingRequest>& request);
    void report_order_moving_succeed(const uid& request_uid);
    void report_order_moving_failed(const uid& request_uid, const std::string& reason);
    void report_order_moving_failed(const std::shared_ptr<OrderMovingRequest>& request,
                                    const std::string& reason);
    // Fails the pending moving requests of `order`: those whose answer was lost, or all of them.
    void fail_moving_requests(const Order& order, bool lost_only, const std::string& reason);
    // The pending moving request whose uid text a venue's answer echoes. A request concluded
    // already (by an earlier answer, or by a check of its order once its answer was taken as
    // lost), or never made here, is answered no more: the console notes `answer`, and nothing is
    // returned. A caller that reports the answer and concludes the request as one step holds
    // moving_requests_mutex across both.
    std::shared_ptr<OrderMovingRequest> moving_request_awaiting_answer(
        const std::string& request_text, const std::string& answer);
    // Moves the order with that venue id to its target at once, without the automatic
    // conditions; an order on its way to the venue is moved once the venue has accepted it.
    void push_order(const ExternalOrderID& external_order_id);

    // ---- Notifications ----------------------------------------------------------------------

    void notify_journal_record(const std::string& text, const JournalRecordType& type);
    void notify_journal_message(const std::string& text);
    void notify_journal_warning(const std::string& text);
    void notify_journal_error(const std::string& text);
    void notify_order_accepted(const InternalOrderID& id, const ExternalOrderID& venue_id);
    void notify_order_rejected(const InternalOrderID& id, const OrderRejectionReason& reason,
                               const std::string& text);
    void notify_order_cancelled(const InternalOrderID& id, const ContractQuantity& filled_quantity,
                                const AssetAmount& average_price, const MarketRole& role,
                                const AssetAmount& fee, const AssetAmount& pnl,
                                const OrderCancellationReason& reason, const std::string& note);
    void notify_order_amend_succeed(const std::string& internal_order_id,
                                    const std::string& venue_order_id,
                                    const std::string& request_id);
    void notify_order_amend_failed(const std::string& internal_order_id,
                                   const std::string& venue_order_id, const std::string& request_id,
                                   const std::string& reason);
    void notify_order_cancellation_request_sent(const uid& request);
    // Each answers a pending request and takes it out; an answer to a request no longer pending
    // is only noted on the console, so that a request is answered once.
    void notify_order_cancellation_request_accepted(const uid& request, const InternalOrderID& id,
                                                    const ExternalOrderID& venue_id);
    void notify_order_cancellation_request_rejected(const uid& request, const std::string& reason);
    void notify_order_gone(std::shared_ptr<Order> order);
    void report_order_update(const std::shared_ptr<Order>& order);
    // Every order the registry holds, in the order of registration: their records are copied
    // under orders_mutex a slice at a time and sent after it.
    void broadcast_orders();
    void notify_trade(time_point time, AssetAmount price, ContractQuantity quantity);
    void notify_order_trade(statistics::Trade trade);
    void notify_funding(const time_point& time, const PercentAmount& rate,
                        const AssetAmount& amount);
    void notify_mam_autoconversion(const std::string& first, const std::string& second,
                                   const AssetAmount& amount);
    void notify_set_leverage_succeed();
    void notify_set_leverage_failed(const std::string& reason);

    // ---- Blockchain task queues -------------------------------------------------------------

    void blockchain_swap(const uid& task_uid, const std::shared_ptr<blockchain::Token>& token_in,
                         const std::shared_ptr<blockchain::Token>& token_out,
                         const AssetAmount& amount);
    void blockchain_mint(const uid& task_uid, const std::shared_ptr<blockchain::Token>& token0,
                         const std::shared_ptr<blockchain::Token>& token1,
                         const AssetAmount& amount0, const AssetAmount& amount1,
                         const int& bandwidth);
    void blockchain_remove(const uid& task_uid, const int& position_id);
    void notify_blockchain_swap_task_update(
        const std::shared_ptr<blockchain::SwapTaskOnServer>& task);
    void notify_blockchain_mint_task_update(const std::shared_ptr<blockchain::MintTask>& task);
    void notify_blockchain_remove_task_update(const std::shared_ptr<blockchain::RemoveTask>& task);
    void report_blockchain_swap_task_succeed(
        const std::shared_ptr<blockchain::SwapTaskOnServer>& task);
    void report_blockchain_swap_task_failed(
        const std::shared_ptr<blockchain::SwapTaskOnServer>& task, const std::string& message);
    void report_blockchain_mint_task_succeed(const std::shared_ptr<blockchain::MintTask>& task);
    void report_blockchain_mint_task_failed(const std::shared_ptr<blockchain::MintTask>& task,
                                            const std::string& message);
    void report_blockchain_remove_task_succeed(const std::shared_ptr<blockchain::RemoveTask>& task);
    void report_blockchain_remove_task_failed(const std::shared_ptr<blockchain::RemoveTask>& task,
                                              const std::string& message);

    // ---- IPN hooks and command handlers -----------------------------------------------------

    void on_ipn_client_connected(ipn::Server& server, ipn::ServerWebSocketSession& session);
    void on_ipn_client_disconnected(ipn::Server& server, ipn::ServerWebSocketSession& session,
                                    const std::string& reason);

    using RawEventPtr = std::shared_ptr<ipn::RawEvent>;
    void on_set_letter(ipn::Server*, ipn::ServerWebSocketSession*, const RawEventPtr& event);
    void on_set_unit_id(ipn::Server*, ipn::ServerWebSocketSession*, const RawEventPtr& event);
    void on_set_core_id(ipn::Server*, ipn::ServerWebSocketSession*, const RawEventPtr& event);
    void on_set_core_address(ipn::Server*, ipn::ServerWebSocketSession*, const RawEventPtr& event);
    void on_set_instrument(ipn::Server*, ipn::ServerWebSocketSession*, const RawEventPtr& event);
    void on_set_orderbook_channel(ipn::Server*, ipn::ServerWebSocketSession*,
                                  const RawEventPtr& event);
    void on_set_leverage(ipn::Server*, ipn::ServerWebSocketSession*, const RawEventPtr& event);
    void on_set_fundings_request_interval(ipn::Server*, ipn::ServerWebSocketSession*,
                                          const RawEventPtr& event);
    void on_place_order(ipn::Server*, ipn::ServerWebSocketSession*, const RawEventPtr& event);
    void on_cancel_order(ipn::Server*, ipn::ServerWebSocketSession*, const RawEventPtr& event);
    void on_cancel_all_orders(ipn::Server*, ipn::ServerWebSocketSession*, const RawEventPtr& event);
    void on_push_order(ipn::Server*, ipn::ServerWebSocketSession*, const RawEventPtr& event);
    void on_close_all_positions(ipn::Server*, ipn::ServerWebSocketSession*,
                                const RawEventPtr& event);
    void on_request_funding_history(ipn::Server*, ipn::ServerWebSocketSession*,
                                    const RawEventPtr& event);
    void on_set_moving_enabled(ipn::Server*, ipn::ServerWebSocketSession*,
                               const RawEventPtr& event);
    void on_set_moving_method(ipn::Server*, ipn::ServerWebSocketSession*, const RawEventPtr& event);
    void on_set_moving_chase_enabled(ipn::Server*, ipn::ServerWebSocketSession*,
                                     const RawEventPtr& event);
    void on_set_moving_chase_dwell_time(ipn::Server*, ipn::ServerWebSocketSession*,
                                        const RawEventPtr& event);
    void on_set_moving_chase_slip_threshold(ipn::Server*, ipn::ServerWebSocketSession*,
                                            const RawEventPtr& event);
    void on_blockchain_swap_task(ipn::Server*, ipn::ServerWebSocketSession*,
                                 const RawEventPtr& event);
    void on_blockchain_mint_task(ipn::Server*, ipn::ServerWebSocketSession*,
                                 const RawEventPtr& event);
    void on_blockchain_remove_task(ipn::Server*, ipn::ServerWebSocketSession*,
                                   const RawEventPtr& event);

    // ---- Members, in declaration order ------------------------------------------------------

    AutomatonState state{WorkingThreadState::stopped};
    // Worker thread only.
    WorkingThreadState state_after_delay = WorkingThreadState::stopped;
    time_point delay_until;
    std::mutex automaton_mutex;
    std::thread worker_thread;

    // The orders the venue reports as open: venue bookkeeping, guarded by active_orders_mutex.
    std::list<std::shared_ptr<Order>> active_orders;
    std::recursive_mutex active_orders_mutex;
    std::list<std::shared_ptr<OrderMovingRequest>> moving_requests;
    std::recursive_mutex moving_requests_mutex;
    // The cancellation requests handed to the venue and not yet answered, guarded by
    // cancellation_requests_mutex.
    struct CancellationRequest {
        uid request;
        // The order as the request names it: by its internal id when that is not empty.
        InternalOrderID internal_order_id;
        ExternalOrderID external_order_id;
        // Set when a login followed the request, or the venue left it unanswered past the
        // acknowledgement limit: its answer is taken as lost, and what the venue next shows of
        // the order answers it.
        bool answer_lost = false;
        // When the request was tracked, by the core's clock.
        time_point sent_time{};
        // Set once cancel_order_proc has returned: a login before that cannot have taken the
        // answer of a request that goes out on the new connection.
        bool handed_over = false;
    };
    std::list<CancellationRequest> cancellation_requests;
    std::mutex cancellation_requests_mutex;
    std::recursive_mutex orders_mutex;
    // Guarded by orders_mutex. Code that writes a registered order it did not have from
    // get_order in the same hold of that lock (one reached through its check, say) touches it
    // first, so that the worker steps it and the lookups see its ids. The orders rejected for want
    // of an acknowledgement are kept apart: a login has the venue asked about them again.
    RegisteredOrders orders{[](const Order& order) { return rejected_unacknowledged(order); }};
    // The orders the venue is to be asked about, by internal order id; guarded by orders_mutex.
    struct OrderCheck {
        std::shared_ptr<Order> order;
        time_point due;
        // When the check began: one that settles nothing is given up after a while.
        time_point since;
        // How many times the venue said it does not know the order.
        int unknown_answers = 0;
        // The login that made the check due: an answer asked before a later login settles
        // nothing of the check that login made due again.
        std::uint64_t login = 0;
    };
    std::map<std::string, OrderCheck> order_checks;
    // How many logins have made checks due; guarded by orders_mutex.
    std::uint64_t order_check_logins = 0;
    // The time of each order's last automatic moving attempt, by internal order id; guarded by
    // orders_mutex.
    std::map<std::string, time_point> last_moving_attempts;
    // Set by a venue constructor whose running step runs check_orders: an order left
    // unanswered is then asked about before it is rejected.
    bool venue_checks_orders = false;
    // Cleared by a venue constructor whose place_order_proc refuses every order: no cancellation
    // can overtake an order there, so each goes to the venue at once (request_cancellation).
    bool venue_places_orders = true;
    // The requests that wait for their order to reach the venue while it is queued, being sent
    // or sent and unanswered: then handed over, or answered from the order's end. Guarded by
    // orders_mutex. A waiting cancellation is not pending, so no login or limit takes its answer
    // as lost; the order's own limit bounds the wait.
    struct WaitingCancellation {
        CancellationRequest request;
        std::shared_ptr<Order> order;
    };
    std::list<WaitingCancellation> waiting_cancellations;
    std::list<std::shared_ptr<Order>> waiting_pushes;

    ServerField<bool> moving_enabled{false};
    ServerField<MovingMethod> moving_method{MovingMethod::maker};
    ServerField<bool> moving_chase_enabled{false};
    ServerField<std::chrono::milliseconds> moving_chase_dwell_time{std::chrono::milliseconds(0)};
    ServerField<RpsAmount> moving_chase_slip_threshold{RpsAmount(0.0)};

    // Each queue's lock also guards its task records. It is recursive, so a venue may report a
    // task from inside its task operation.
    std::list<std::shared_ptr<blockchain::SwapTaskOnServer>> swap_tasks;
    std::recursive_mutex swap_tasks_mutex;
    std::list<std::shared_ptr<blockchain::MintTask>> mint_tasks;
    std::recursive_mutex mint_tasks_mutex;
    std::list<std::shared_ptr<blockchain::RemoveTask>> remove_tasks;
    std::recursive_mutex remove_tasks_mutex;

    std::shared_ptr<ipn::Server> ipn_server;
    std::shared_ptr<InstanceConfiguration> configuration;
    std::shared_ptr<JsonRegistry> registry;

    ServerField<bool> connected{false};
    ServerField<bool> operative{false};
    ServerField<Letter> letter{Letter::none};
    ServerField<double> unit_id{std::numeric_limits<double>::quiet_NaN()};
    ServerField<Exchange> exchange{Exchange{0}};
    ServerField<std::string> exchange_account{std::string()};

    // Read by venue code for its funding poll.
    std::atomic<std::chrono::nanoseconds> fundings_request_interval{std::chrono::seconds(60)};
    // Guarded by orderbook_mutex: the payload last sent and its time field; the writer, and
    // whether the last encoding brought it up to date, its levels then those of that payload.
    std::string last_orderbook_payload;
    std::int64_t last_orderbook_time = 0;
    ipn::adapters::OrderbookPayloadWriter orderbook_payload;
    bool orderbook_payload_current = false;
    mutable std::mutex instruments_mutex;
    std::set<std::shared_ptr<Instrument>> instruments;
    // The selected instrument; new orders need it. Venue code selects one with `store` after
    // looking up the name under "ticker", and reads it with `load`.
    SelectedInstrument instrument;
    // What the venue trades and streams while the registry names no "ticker" or "channel";
    // clients are shown these in their place. Set by the venue's constructor, then only read.
    std::string default_ticker;
    std::string default_channel;
    // Guarded by core_mutex.
    std::string core_id;
    std::string core_address;
    std::mutex core_mutex;
    // The adapter's own fills by instrument symbol and trade id (venues number their trades per
    // instrument), guarded by trades_mutex.
    std::map<std::pair<std::string, std::string>, statistics::Trade> trades;
    std::mutex trades_mutex;
    // Venue code rewrites the book and calls broadcast_orderbook holding this recursive lock.
    Orderbook orderbook;
    mutable std::recursive_mutex orderbook_mutex;

    ServerField<AccountMode> account_mode{AccountMode{0}};
    ServerField<AssetAmount> contract_size{AssetAmount()};
    ServerField<AssetAmount> upl_mark{AssetAmount()};
    ServerField<AssetAmount> upl_best{AssetAmount()};
    ServerField<AssetAmount> eq_mark{AssetAmount()};
    ServerField<AssetAmount> wallet{AssetAmount()};
    ServerField<AssetAmount> avl{AssetAmount()};
    ServerField<ContractQuantity> position{ContractQuantity()};
    ServerField<std::int32_t> position_id{0};
    ServerField<AssetAmount> position_token0{AssetAmount()};
    ServerField<AssetAmount> position_token1{AssetAmount()};
    ServerField<AssetAmount> position_fee0{AssetAmount()};
    ServerField<AssetAmount> position_fee1{AssetAmount()};
    ServerField<UsdAmount> entry_price{UsdAmount()};
    ServerField<UsdAmount> liquidation_price{UsdAmount()};
    // The decimals entry_price and liquidation_price are shown with, those of tick_size: its
    // change callback keeps them.
    std::atomic<std::uint8_t> shown_price_decimals{
        position_price_decimals(std::numeric_limits<double>::quiet_NaN())};
    ServerField<double> index_price{std::numeric_limits<double>::quiet_NaN()};
    ServerField<double> last_price{std::numeric_limits<double>::quiet_NaN()};
    ServerField<double> mark_price{std::numeric_limits<double>::quiet_NaN()};
    ServerField<double> max_price{std::numeric_limits<double>::quiet_NaN()};
    ServerField<double> min_price{std::numeric_limits<double>::quiet_NaN()};
    ServerField<double> opened_pos_qty{std::numeric_limits<double>::quiet_NaN()};
    ServerField<double> lot_size{std::numeric_limits<double>::quiet_NaN()};
    ServerField<double> leverage{std::numeric_limits<double>::quiet_NaN()};
    ServerField<double> max_leverage{std::numeric_limits<double>::quiet_NaN()};
    ServerField<double> tick_size{std::numeric_limits<double>::quiet_NaN()};
    ServerField<AssetAmount> max_buy_order_quantity{AssetAmount()};
    ServerField<AssetAmount> max_sell_order_quantity{AssetAmount()};
    ServerField<PercentAmount> first_funding_rate{PercentAmount()};
    ServerField<PercentAmount> second_funding_rate{PercentAmount()};
    ServerField<AssetAmount> withdrawable_margin{AssetAmount()};
    ServerField<PercentAmount> margin_ratio{PercentAmount()};
    ServerField<PercentAmount> margin_health{PercentAmount()};
    ServerField<UsdAmount> frozen_margin{UsdAmount()};
    ServerField<UsdAmount> adjusted_equity{UsdAmount()};
    AmountMapField wallets;
    ServerField<UsdAmount> bxbt{UsdAmount()};
    ServerField<UsdAmount> free_margin{UsdAmount()};
    ServerField<UsdAmount> margin_equity{UsdAmount()};
    ServerField<UsdAmount> locked_margin{UsdAmount()};
    ServerField<AssetAmount> base_fee_per_gas{AssetAmount()};
    ServerField<PercentAmount> fee_taker{PercentAmount()};
    ServerField<PercentAmount> fee_maker{PercentAmount()};

    // Per-coin available balance and unrealised profit, guarded by account_maps_mutex.
    std::map<std::string, AssetAmount> avls;
    std::map<std::string, AssetAmount> upl_marks;
    mutable std::recursive_mutex account_maps_mutex;
    AmountMapField equity_marks;

    // Tests and benchmarks shorten the pause between worker cycles and inject the clock; both
    // are set before `run`.
    std::chrono::nanoseconds cycle_pause{std::chrono::milliseconds(100)};
    std::function<time_point()> time_source;

    // The pause's wake: set by wake_worker, cleared by the pause it ends. A leaf lock.
    std::mutex worker_wake_mutex;
    std::condition_variable worker_wake;
    bool worker_woken = false;
    OrderCheckThread order_check_thread;
    PollThread poll_thread;
    CommandThread command_thread;

protected:
    // Sends one event of `topic` with `payload` to every authenticated IPN client, or into the
    // snapshot being made on this thread.
    void broadcast_event(std::uint16_t topic, std::string payload) const;

private:
    void install_field_callbacks();
    void subscribe_command_handlers();
    void load_moving_settings();
    void worker_body(std::promise<void>& holding);
    void pause_between_cycles();
    void step_adapter_automaton();
    void step_orders();
    void purge_finished_orders();
    // The worker, orders_mutex held, after its step of the orders: each waiting request whose
    // order has reached the venue or ended is handed over or answered.
    void release_waiting_requests();
    // Hands `request` over, or has it wait for its order, or cancels that order unsent
    // (request_cancellation).
    void route_cancellation(const CancellationRequest& request);
    // Tracks `request`, hands it to the venue's cancel_order_proc and records that it went out.
    void hand_over_cancellation(const CancellationRequest& request);
    // orders_mutex held: a waiting `request` whose order ended is answered from that end.
    void answer_from_end(const CancellationRequest& request, const Order& order);
    // Whether the venue may not hold `order` yet: it is queued, being sent, or sent and not
    // answered.
    static bool on_its_way(const Order& order);
    // orders_mutex held: a push of `order` waits when the venue may not have it yet.
    bool push_waits(const std::shared_ptr<Order>& order);
    // orders_mutex held: moves the registered `order` to its target at once.
    void push_found_order(const std::shared_ptr<Order>& order);
    void step_task_queues();
    void step_order(const std::shared_ptr<Order>& order);
    void reject_order(Order& order, OrderRejectionReason reason, const std::string& text);
    // Reports an acknowledged order as accepted and makes it active.
    void accept_order(Order& order);
    // Whether the core rejected `order` at the acknowledgement limit.
    static bool rejected_unacknowledged(const Order& order);
    // The `sent` state at the acknowledgement limit: rejects the order, or has the venue asked
    // about it first.
    void handle_acknowledgement_limit(const std::shared_ptr<Order>& order);
    // orders_mutex held: an accepted order the venue said it does not know ends as cancelled,
    // with a journal warning.
    void end_order_unknown_to_venue(Order& order);
    // orders_mutex held: the warning for a check dropped at its time limit; the requests of the
    // order whose answer was lost end failed or rejected.
    void give_up_order_check(const Order& order);
    // orders_mutex held, the order finished: its requests whose answer was lost are answered.
    void end_lost_requests(const Order& order);
    // orders_mutex held: nothing will show the order again before the next login, so its requests
    // whose answer was lost are answered now.
    void end_unchecked_requests(const Order& order);
    // orders_mutex held, after a login of the connection that carries the order requests: every
    // pending cancellation request handed to the venue has lost its answer.
    void lose_cancellation_answers();
    // orders_mutex held: the first registered order that `request` names; empty when none is.
    std::shared_ptr<Order> order_named_by(const CancellationRequest& request);
    // Takes the pending cancellation request `request` out; false when none is pending.
    bool forget_cancellation_request(const uid& request);
    void mark_cancellation_handed_over(const uid& request);
    // The worker, each cycle: cancellation and moving requests the venue has left unanswered past
    // the acknowledgement limit have lost their answer, and what the venue shows of their order
    // concludes them.
    void lose_unanswered_requests();
    // orders_mutex held: `request`, overdue, is taken as lost and concluded from its order.
    void lose_overdue_cancellation(const CancellationRequest& request);
    void lose_overdue_move(const std::shared_ptr<OrderMovingRequest>& request);
    // orders_mutex held: the requests of `order` whose answer was lost are concluded, at once from
    // the order when it is finished or the venue checks no orders, else by the next check of it.
    void conclude_lost_requests(const std::shared_ptr<Order>& order);
    // Why an order's instrument id cannot be traded: empty for the empty id, for a known
    // instrument, and while no instrument list is loaded.
    std::string unknown_instrument_reason(const std::string& instrument_id);
    // A command that changes nothing: the message goes to the console and to every client as an
    // error journal record.
    void refuse_command(const std::string& message);
    // Answers a cancellation request that never reached the venue.
    void refuse_cancellation_request(const std::string& request_text, const std::string& reason);
    // Returns false when the order's pass ends at the chase check.
    bool move_order_step(const std::shared_ptr<Order>& order);
    double moving_target(const Order& order) const;
    void broadcast_order_info(const Order& order);
    // The orders the worker steps, dumped and handed over under orders_mutex: the worker's later
    // broadcast of a change to one of them follows its record.
    void broadcast_stepped_orders();
    void broadcast_trades();
    void broadcast_operative() const;
    void broadcast_items(std::uint16_t topic, const std::vector<std::string>& items) const;
    // Hands a frame to every authenticated IPN client, or to the frame collection open on this
    // thread (a client's snapshot).
    void send_frame(std::shared_ptr<const std::string> frame) const;
};

}  // namespace tavro::adapters
