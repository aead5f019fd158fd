#include "foundation/commons.hpp"

#include <cmath>
#include <cstdio>
#include <locale>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace tavro::commons {

namespace {

constexpr std::string_view RANDOM_ALPHABET =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view BASE64_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string exec(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) throw std::runtime_error("popen() failed!");
    std::string result;
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) result += buffer;
    return result;
}

std::string random_string(std::size_t length) {
    thread_local std::mt19937 generator;
    thread_local bool seeded = false;
    thread_local std::uniform_int_distribution<std::size_t> position(0, RANDOM_ALPHABET.size() - 1);
    if (!seeded) {
        std::random_device device("default");
        generator.seed(device());
        seeded = true;
    }
    std::string text;
    text.reserve(length);
    for (std::size_t i = 0; i < length; ++i) text += RANDOM_ALPHABET[position(generator)];
    return text;
}

std::string uppercase(const std::string& text) {
    std::string result = text;
    for (char& c : result) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 'a' && byte <= 'z') c = static_cast<char>(byte - 'a' + 'A');
    }
    return result;
}

std::string base64_encode(const std::string& data) {
    std::string text;
    text.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t group = static_cast<unsigned char>(data[i]) << 16 |
                                    static_cast<unsigned char>(data[i + 1]) << 8 |
                                    static_cast<unsigned char>(data[i + 2]);
        text += BASE64_ALPHABET[group >> 18 & 0x3f];
        text += BASE64_ALPHABET[group >> 12 & 0x3f];
        text += BASE64_ALPHABET[group >> 6 & 0x3f];
        text += BASE64_ALPHABET[group & 0x3f];
    }
    const auto left = data.size() - i;
    if (left == 0) return text;
    std::uint32_t group = static_cast<unsigned char>(data[i]) << 16;
    if (left == 2) group |= static_cast<unsigned char>(data[i + 1]) << 8;
    text += BASE64_ALPHABET[group >> 18 & 0x3f];
    text += BASE64_ALPHABET[group >> 12 & 0x3f];
    text += left == 2 ? BASE64_ALPHABET[group >> 6 & 0x3f] : '=';
    text += '=';
    return text;
}

std::string fixed_with_precision(double value, int decimals, bool strip) {
    if (std::isinf(value)) return "Infinity";
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream.setf(std::ios::fixed, std::ios::floatfield);
    stream.precision(decimals);
    stream << value;
    std::string text = stream.str();
    // Only a fractional part loses its zeros; an integer keeps them.
    if (strip && text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

}  // namespace tavro::commons
