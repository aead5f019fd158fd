#include "foundation/uid.hpp"

#include <random>
#include <stdexcept>
#include <string_view>

namespace tavro {

namespace {

constexpr std::string_view ALPHABET =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::uint64_t BASE = 62;
// 62^10 is the weight of the most significant digit that is read.
constexpr std::size_t MAX_DIGITS = 11;
constexpr std::uint64_t GENERATED_MIN = 3521614606208ULL;    // 62^7
constexpr std::uint64_t GENERATED_MAX = 218340105584895ULL;  // 62^8 - 1

std::string base62(std::uint64_t number) {
    if (number == 0) return "0";
    std::string text;
    while (number != 0) {
        text.insert(text.begin(), ALPHABET[number % BASE]);
        number /= BASE;
    }
    return text;
}

}  // namespace

uid::uid(const std::uint64_t& number) : value(number), text(base62(number)) {}

void uid::set_numeric_value(const std::uint64_t& number) {
    value = number;
    text = base62(number);
}

void uid::set_string_value(const std::string& s) {
    text = s.empty() ? "0" : s;
    value = 0;
    std::uint64_t weight = 1;
    for (std::size_t i = 0; i < MAX_DIGITS && i < s.size(); ++i) {
        const auto digit = ALPHABET.find(s[s.size() - 1 - i]);
        if (digit == std::string_view::npos) {
            throw std::invalid_argument("Unexpected character in UID <" + s + ">");
        }
        value += digit * weight;
        weight *= BASE;
    }
}

uid uid::generate() {
    thread_local std::mt19937 rg;
    thread_local bool seeded = false;
    thread_local std::uniform_int_distribution<std::uint64_t> dist(GENERATED_MIN, GENERATED_MAX);
    if (!seeded) {
        std::random_device device("default");
        rg.seed(device());
        seeded = true;
    }
    return uid(dist(rg));
}

}  // namespace tavro
