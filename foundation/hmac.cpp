#include "foundation/hmac.hpp"

#include <cstddef>
#include <string_view>
#include <utility>

#include "foundation/sha.hpp"

namespace tavro::hmac {

namespace {

constexpr std::string_view HEX_DIGITS = "0123456789abcdef0123456789ABCDEF";

const unsigned char* bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

template <typename Context>
std::string digest(const std::string& data) {
    Context context;
    context.init();
    context.update(bytes(data), data.size());
    std::string result(Context::DIGEST_SIZE, '\0');
    context.final(reinterpret_cast<unsigned char*>(result.data()));
    return result;
}

template <typename Context>
std::string keyed_digest(std::string key, const std::string& message) {
    constexpr std::size_t block_size = Context::BLOCK_SIZE;
    if (key.size() > block_size) key = digest<Context>(key);
    key.resize(block_size, '\0');

    std::string inner_pad(block_size, '\0');
    std::string outer_pad(block_size, '\0');
    for (std::size_t i = 0; i < block_size; ++i) {
        inner_pad[i] = static_cast<char>(key[i] ^ 0x36);
        outer_pad[i] = static_cast<char>(key[i] ^ 0x5c);
    }

    // Feeding the pad and the text one after the other hashes their concatenation without
    // copying the message.
    Context context;
    context.init();
    context.update(bytes(inner_pad), block_size);
    context.update(bytes(message), message.size());
    std::string inner(Context::DIGEST_SIZE, '\0');
    context.final(reinterpret_cast<unsigned char*>(inner.data()));

    context.init();
    context.update(bytes(outer_pad), block_size);
    context.update(bytes(inner), inner.size());
    std::string outer(Context::DIGEST_SIZE, '\0');
    context.final(reinterpret_cast<unsigned char*>(outer.data()));
    return outer;
}

}  // namespace

std::string get_hash(const std::string& data, TypeHash type) {
    switch (type) {
        case TypeHash::sha256:
            return digest<hmac_hash::SHA256>(data);
        case TypeHash::sha512:
            return digest<hmac_hash::SHA512>(data);
    }
    return {};
}

std::string get_hmac(std::string key, const std::string& message, TypeHash type, bool hex,
                     bool upper) {
    std::string raw;
    switch (type) {
        case TypeHash::sha256:
            raw = keyed_digest<hmac_hash::SHA256>(std::move(key), message);
            break;
        case TypeHash::sha512:
            raw = keyed_digest<hmac_hash::SHA512>(std::move(key), message);
            break;
        default:
            return {};
    }
    return hex ? to_hex(raw, upper) : raw;
}

std::string to_hex(const std::string& data, bool upper) {
    const auto digits = HEX_DIGITS.substr(upper ? 16 : 0, 16);
    std::string text;
    text.reserve(data.size() * 2);
    for (const char c : data) {
        const auto byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

}  // namespace tavro::hmac
