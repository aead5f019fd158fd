#include <exception>
#include <nlohmann/json.hpp>

#include "adapters/uniswap/uniswap_server.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

namespace {

constexpr char WALLET_SCRIPT[] = "webapp/uniswap/fetch_wallet.js";
constexpr char FETCHER_CONTEXT[] = "tavro::adapters::UniswapServer::wallet_fetcher_thread";

// Reports an error that came before the script's output could be read.
void report_run_failure() {
    try {
        throw;
    } catch (tavro::exception& e) {
        e.stacktrace.push_back(FETCHER_CONTEXT);
        console::exception(e, "");
    } catch (const std::exception& e) {
        console::exception(tavro::exception(e.what(), FETCHER_CONTEXT), "");
    }
}

}  // namespace

void UniswapServer::wallet_fetcher_loop() {
    while (fetching()) {
        if (!poll_spacing.try_begin(now())) {
            wait_briefly();
            continue;
        }
        // Nothing but the adapter's end may end this thread: a failure is reported, and the
        // next poll is spaced as after any failed poll.
        bool good = false;
        try {
            good = wallet_poll();
        } catch (const std::exception& e) {
            console::exception(e, FETCHER_CONTEXT);
        }
        if (good) poll_spacing.succeeded();
        poll_spacing.ended(now());
    }
}

bool UniswapServer::fetching() const {
    if (ending) return false;
    const WorkingThreadState current = state.load();
    return current == WorkingThreadState::startup || current == WorkingThreadState::running;
}

void UniswapServer::wait_briefly() {
    std::unique_lock lock(lifetime_mutex);
    lifetime_changed.wait_for(lock, look_interval, [this] { return ending.load(); });
}

bool UniswapServer::wallet_poll() {
    const time_point asked = field_time();
    std::string output;
    try {
        nlohmann::json argument = {
            {"tokens",
             {std::string(token_contracts[0].address), std::string(token_contracts[2].address)}},
            {"wallet", registry->get_string("wallet", "")}};
        const time_point deadline =
            now() + std::chrono::duration_cast<time_point::duration>(wallet_script_time_limit);
        const auto answer = call_script(WALLET_SCRIPT, std::move(argument),
                                        [this, deadline] { return ending || now() >= deadline; });
        if (!answer) {
            if (ending) return false;
            throw tavro::exception(
                "The wallet script gave no answer within " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::seconds>(wallet_script_time_limit)
                            .count()) +
                    " s and was ended",
                "tavro::adapters::UniswapServer::wallet_poll()");
        }
        output = *answer;
    } catch (const std::exception&) {
        report_run_failure();
        operative.set(false);
        return false;
    }

    uniswap::WalletAnswer answer;
    try {
        answer = uniswap::read_wallet_answer(output, token_contracts);
    } catch (const std::exception& e) {
        operative.set(false);
        console::exception(e, "");
        return false;
    }
    if (!answer.error.empty()) {
        console::error(answer.error, "ERROR IN MAIN LOOP");
        notify_journal_error(answer.error);
        operative.set(false);
        return false;
    }
    apply_wallet_answer(answer, asked);
    return true;
}

void UniswapServer::apply_wallet_answer(const uniswap::WalletAnswer& answer, time_point asked) {
    // The fall's reset empties the wallets after the fields and waits for this lock: an answer
    // that finds the wallets unwritten since `asked` is either emptied by it or finds the fields
    // and the flag set after `asked`.
    std::lock_guard fall_lock(wallets.mutex);
    if (!(wallets.last_set < asked)) return;
    auto held_wallets = wallets.acquire();
    held_wallets->clear();
    (*held_wallets)["ETH"] = AssetAmount(answer.eth);
    for (const auto& [symbol, amount] : answer.balances) (*held_wallets)[symbol] = amount;
    {
        auto marks = equity_marks.acquire();
        marks->clear();
        position_id.set_if_set_before(answer.position_id, asked);
        position_token0.set_if_set_before(AssetAmount(answer.token0), asked);
        (*marks)["ETH"] = position_token0.get();
        position_token1.set_if_set_before(AssetAmount(answer.token1), asked);
        (*marks)["USDC"] = position_token1.get();
        position_fee0.set_if_set_before(AssetAmount(answer.fee0), asked);
        position_fee1.set_if_set_before(AssetAmount(answer.fee1), asked);
        broadcast_position_tokens();
    }
    // The map's lock is held by the guard and is recursive: the change of `operative`
    // broadcasts the maps again on this thread.
    wallets.valid = true;
    operative.set_if_set_before(true, asked);
}

}  // namespace tavro::adapters
