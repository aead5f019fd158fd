#pragma once

#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// What a fuzz target checks beyond "no crash". A check that fails prints what failed and aborts,
// so that the fuzzer keeps the input as a crash and its replay fails on it.
namespace tavro::fuzz {

[[noreturn]] void fail(const std::string& what);

inline void require(bool holds, const char* what) {
    if (!holds) fail(what);
}

// The fuzzer's bytes as the text a venue connection would deliver.
inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

// A number as the adapter may hold one: finite, or NaN, the unset number.
inline bool finite_or_unset(double number) { return !std::isinf(number); }

// A price, a size or a count as the adapter may hold one: unset, or finite and not negative.
inline bool not_negative_or_unset(double number) {
    return std::isnan(number) || (std::isfinite(number) && number >= 0);
}

// A leverage, a tick or a lot as the adapter may hold one: unset, or finite and above zero.
inline bool positive_or_unset(double number) {
    return std::isnan(number) || (std::isfinite(number) && number > 0);
}

// The same numbers in the same places, an unset (NaN) one matching only an unset one: what a
// target compares to tell that a refused input changed nothing.
inline bool same_numbers(const std::vector<double>& before, const std::vector<double>& after) {
    if (before.size() != after.size()) return false;
    for (std::size_t index = 0; index < before.size(); ++index) {
        const bool both_unset = std::isnan(before[index]) && std::isnan(after[index]);
        if (!both_unset && before[index] != after[index]) return false;
    }
    return true;
}

// Levels read by two readers of one text: the same prices and sizes in the same order, to the
// bit, so that a zero of the other sign tells. `Level` has a price and a size.
template <typename Level>
bool same_levels_to_the_bit(const std::vector<Level>& a, const std::vector<Level>& b) {
    const auto bits = [](double number) { return std::bit_cast<std::uint64_t>(number); };
    if (a.size() != b.size()) return false;
    for (std::size_t index = 0; index < a.size(); ++index) {
        if (bits(a[index].price) != bits(b[index].price) ||
            bits(a[index].size) != bits(b[index].size)) {
            return false;
        }
    }
    return true;
}

// A price or size of a book level: finite and not negative.
inline bool is_book_amount(double number) { return std::isfinite(number) && number >= 0; }

// Every level of a book side sits under its own price, with a price and size that are book
// amounts.
template <typename Side>
void require_sound_levels(const Side& side) {
    for (const auto& [price, line] : side) {
        require(line.price == price, "a book level sits under another price");
        require(is_book_amount(line.price) && is_book_amount(line.size),
                "a book level holds a negative or non-finite number");
    }
}

// A side that a snapshot of `levels` (each with a price and a size) replaced holds the last level
// of each of their prices, stamped `time`, and nothing else.
template <typename Side, typename Levels>
void require_snapshot_side(const Side& side, const Levels& levels, std::uint64_t time) {
    std::map<double, double> sizes;
    for (const auto& level : levels) sizes[level.price] = level.size;
    require(side.size() == sizes.size(), "a snapshot left another number of levels");
    for (const auto& [price, size] : sizes) {
        const auto level = side.find(price);
        require(level != side.end() && level->second.size == size && level->second.count == time,
                "a snapshot level is missing or differs");
    }
}

namespace detail {

template <typename First, typename... Rest>
bool is_one_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const First&) {
        return true;
    } catch (...) {
    }
    if constexpr (sizeof...(Rest) > 0) {
        return is_one_of<Rest...>(error);
    } else {
        return false;
    }
}

std::string describe(const std::exception_ptr& error);

}  // namespace detail

// Runs `action`; an exception that is none of `Allowed` fails the check.
template <typename... Allowed, typename Action>
void only_throws(Action&& action) {
    try {
        action();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!detail::is_one_of<Allowed...>(error)) {
            fail("an undocumented exception escaped: " + detail::describe(error));
        }
    }
}

// Tells whether another thread could take locks now: a lock left held by the thread that
// handled an input would stall every later one, and a recursive lock cannot be tested from the
// thread that may hold it.
class LockProbe {
public:
    LockProbe();
    ~LockProbe();
    LockProbe(const LockProbe&) = delete;
    LockProbe& operator=(const LockProbe&) = delete;

    template <typename... Lockables>
    bool all_free(Lockables&... locks) {
        return ask([&locks...] { return (is_free(locks) && ...); });
    }

private:
    template <typename Lockable>
    static bool is_free(Lockable& lock) {
        if (!lock.try_lock()) return false;
        lock.unlock();
        return true;
    }

    bool ask(std::function<bool()> probe);
    void serve();

    std::mutex mutex;
    std::condition_variable changed;
    std::function<bool()> pending;
    std::optional<bool> answer;
    bool stopping = false;
    std::thread worker;
};

}  // namespace tavro::fuzz
