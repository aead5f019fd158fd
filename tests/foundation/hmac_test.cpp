/*
 * Checks the HMAC and SHA-2 code against published test vectors and against OpenSSL, which serves
 * as an independent reference for random input. Lengths are chosen around block and padding
 * boundaries, where such code tends to go wrong. One-shot calls and the incremental contexts
 * underneath are both covered; a context must go through init, then any number of updates, then
 * final. The last tests fix the output forms and the result for an unknown hash type.
 */
#include "foundation/hmac.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <random>
#include <string>

#include "foundation/sha.hpp"

namespace {

using tavro::hmac::TypeHash;

// Turns each pair of digits into one byte, so "0b" gives 11. A leftover single digit at the end is
// dropped by the loop condition.
std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

const EVP_MD* openssl_digest(TypeHash type) {
    // Anything other than sha256 falls through to SHA-512, so these helpers are no reference for
    // an unknown type.
    return type == TypeHash::sha256 ? EVP_sha256() : EVP_sha512();
}

std::string openssl_hmac(const std::string& key, const std::string& message, TypeHash type) {
    // Sized for the largest digest OpenSSL can produce; the call reports how many bytes it really
    // wrote.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(openssl_digest(type), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &length);
    // The length is passed explicitly because a digest may contain zero bytes, which would end a C
    // string early.
    return std::string(reinterpret_cast<char*>(out), length);
}

std::string openssl_hash(const std::string& data, TypeHash type) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out, &length, openssl_digest(type), nullptr);
    return std::string(reinterpret_cast<char*>(out), length);
}

std::string random_bytes(std::mt19937& generator, std::size_t length) {
    // The distribution draws int because the standard does not allow it for character types. The
    // full range brings in zero bytes and bytes above 127, which expose code that stops at a
    // terminator or mishandles signed chars.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(length, '\0');
    for (auto& c : bytes) c = static_cast<char>(byte(generator));
    return bytes;
}

// The 131-byte keys of cases 6 and 7 exceed the block size of both hashes, 64 and 128 bytes, so
// they take the path where the key is hashed first.
TEST(Hmac, Rfc4231TestCases) {
    struct Case {
        const char* name;
        std::string key;
        std::string data;
        const char* sha256;
        const char* sha512;
        std::size_t compared_hex_digits;  // case 5 publishes a truncated result
    };
    const Case cases[] = {
        {"1", std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274e"
         "aea3f4e4be9d914eeb61f1702e696c203a126854",
         128},
        {"2", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65"
         "f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737",
         128},
        {"3", std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a4"
         "7e67c807b946a337bee8942674278859e13292fb",
         128},
        {"4", from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
         std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275c"
         "c5788063a5f19741120c4f2de2adebeb10a298dd",
         128},
        {"5", std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b",
         "415fad6271580a531d4179bc891d87a6", 32},
        {"6", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd221"
         "5d6a1e5295e64f73f63f0aec8b915a985d786598",
         128},
        {"7", std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. "
         "The key needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55"
         "c3e4de15134676fb6de0446065c97440fa8c6a58",
         128},
    };
    for (const auto& c : cases) {
        const auto sha256 = tavro::hmac::get_hmac(c.key, c.data, TypeHash::sha256, true, false);
        const auto sha512 = tavro::hmac::get_hmac(c.key, c.data, TypeHash::sha512, true, false);
        // A SHA-256 result has only 64 hex digits, so the 128 used for full comparisons is capped;
        // case 5 stays at 32 for both hashes.
        EXPECT_EQ(sha256.substr(0, std::min<std::size_t>(c.compared_hex_digits, 64)), c.sha256)
            << "case " << c.name;
        EXPECT_EQ(sha512.substr(0, c.compared_hex_digits), c.sha512) << "case " << c.name;
    }
}

TEST(Hmac, MatchesOpenSslAcrossKeyAndMessageLengthBoundaries) {
    std::mt19937 generator(20240611);
    // A key up to the block size is padded with zeros, a longer one is replaced by its hash. The
    // lengths step over that limit at 64 for SHA-256 and at 128 for SHA-512.
    const std::size_t key_lengths[] = {0, 1, 20, 32, 63, 64, 65, 127, 128, 129, 200};
    // Padding adds one marker byte and a length field of 8 bytes for SHA-256 or 16 for SHA-512. So
    // 55 bytes fill a 64-byte block exactly (55 + 1 + 8) and 56 need another; for SHA-512 the same
    // happens between 111 and 112.
    const std::size_t message_lengths[] = {0,   1,   55,  56,  63,  64,  65,  111, 112,
                                           119, 120, 127, 128, 129, 200, 255, 256, 1000};
    for (const auto type : {TypeHash::sha256, TypeHash::sha512}) {
        for (const auto key_length : key_lengths) {
            for (const auto message_length : message_lengths) {
                const auto key = random_bytes(generator, key_length);
                const auto message = random_bytes(generator, message_length);
                ASSERT_EQ(tavro::hmac::get_hmac(key, message, type, false, false),
                          openssl_hmac(key, message, type))
                    << "type " << static_cast<int>(type) << " key " << key_length << " message "
                    << message_length;
            }
        }
    }
}

TEST(Hmac, HashMatchesOpenSslForEveryPaddingLength) {
    std::mt19937 generator(7);
    // Going up to 300 passes two full SHA-512 blocks and four SHA-256 blocks, so every remainder
    // within a block occurs for both.
    for (std::size_t length = 0; length <= 300; ++length) {
        const auto data = random_bytes(generator, length);
        ASSERT_EQ(tavro::hmac::get_hash(data, TypeHash::sha256),
                  openssl_hash(data, TypeHash::sha256))
            << length;
        ASSERT_EQ(tavro::hmac::get_hash(data, TypeHash::sha512),
                  openssl_hash(data, TypeHash::sha512))
            << length;
    }
    // A fixed, well-known digest that does not depend on OpenSSL, and a check of the hex
    // conversion on the way.
    EXPECT_EQ(tavro::hmac::to_hex(tavro::hmac::get_hash("abc", TypeHash::sha256), false),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Feeding a text in pieces of any size gives the digest of the whole text.
template <typename Context>
std::string digest_in_pieces(const std::string& data, std::mt19937& generator) {
    Context context;
    context.init();
    std::size_t offset = 0;
    while (offset < data.size()) {
        // Pieces run from nothing to more than two blocks, 131 bytes for SHA-256, so an update may
        // only buffer, complete a waiting block, or process whole blocks directly. An empty piece
        // leaves the offset alone and the loop draws again.
        std::uniform_int_distribution<std::size_t> piece(0, 2 * Context::BLOCK_SIZE + 3);
        // Cuts the last piece to what remains, so the update never reads past the data.
        const auto length = std::min(piece(generator), data.size() - offset);
        context.update(reinterpret_cast<const unsigned char*>(data.data()) + offset, length);
        offset += length;
    }
    // The string must have its full size beforehand, since final writes straight into its storage.
    std::string digest(Context::DIGEST_SIZE, '\0');
    context.final(reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

TEST(Hmac, IncrementalContextsMatchOpenSsl) {
    std::mt19937 generator(99);
    for (const std::size_t length : {0, 1, 63, 64, 65, 127, 128, 129, 500, 4097}) {
        const auto data = random_bytes(generator, length);
        // Both calls draw from the same generator, so the two hashes see different splits of the
        // data.
        EXPECT_EQ(digest_in_pieces<hmac_hash::SHA256>(data, generator),
                  openssl_hash(data, TypeHash::sha256))
            << length;
        EXPECT_EQ(digest_in_pieces<hmac_hash::SHA512>(data, generator),
                  openssl_hash(data, TypeHash::sha512))
            << length;
    }
    // A spent context starts again after init.
    hmac_hash::SHA256 context;
    std::string first(32, '\0'), second(32, '\0');
    // The second round reuses the context after final. If init left any old state or byte count
    // behind, the two digests would differ.
    for (auto* digest : {&first, &second}) {
        context.init();
        context.update(reinterpret_cast<const unsigned char*>("abc"), 3);
        context.final(reinterpret_cast<unsigned char*>(digest->data()));
    }
    EXPECT_EQ(first, second);
}

// An empty piece (a null pointer with no bytes, as an empty body gives) adds nothing, also while
// bytes wait in the block buffer.
template <typename Context>
std::string digest_with_empty_pieces(const std::string& data) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    Context context;
    context.init();
    context.update(nullptr, 0);
    // Leaves three bytes waiting in the buffer, so the next empty update meets a partly filled
    // block. The data must hold at least three bytes, or the subtraction for the remaining length
    // would wrap around.
    context.update(bytes, 3);
    context.update(nullptr, 0);
    context.update(bytes + 3, data.size() - 3);
    context.update(nullptr, 0);
    std::string digest(Context::DIGEST_SIZE, '\0');
    context.final(reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

TEST(Hmac, EmptyUpdatesAddNothing) {
    const std::string data = "abcdefgh";
    EXPECT_EQ(digest_with_empty_pieces<hmac_hash::SHA256>(data),
              openssl_hash(data, TypeHash::sha256));
    EXPECT_EQ(digest_with_empty_pieces<hmac_hash::SHA512>(data),
              openssl_hash(data, TypeHash::sha512));
}

TEST(Hmac, OutputForms) {
    const std::string key = "secret";
    const std::string message = "2024-06-11T10:00:00.000ZGET/api/v5/account/balance";
    const auto raw = tavro::hmac::get_hmac(key, message, TypeHash::sha256, false, false);
    EXPECT_EQ(raw.size(), 32u);
    // The upper-case flag concerns hex digits only and must leave raw bytes unchanged.
    EXPECT_EQ(tavro::hmac::get_hmac(key, message, TypeHash::sha256, false, true), raw);
    const auto lower = tavro::hmac::get_hmac(key, message, TypeHash::sha256, true, false);
    const auto upper = tavro::hmac::get_hmac(key, message, TypeHash::sha256, true, true);
    EXPECT_EQ(lower.size(), 64u);
    EXPECT_EQ(lower.find_first_not_of("0123456789abcdef"), std::string::npos) << lower;
    EXPECT_EQ(upper.find_first_not_of("0123456789ABCDEF"), std::string::npos) << upper;
    EXPECT_EQ(lower, tavro::hmac::to_hex(raw, false));
    EXPECT_EQ(upper, tavro::hmac::to_hex(raw, true));
    EXPECT_EQ(tavro::hmac::get_hmac(key, message, TypeHash::sha512, true, false).size(), 128u);

    // The explicit length is needed because the first byte is zero and would otherwise end the
    // literal at once. The input also shows that small bytes keep their leading zero: 0x0f becomes
    // "0f", not "f".
    EXPECT_EQ(tavro::hmac::to_hex(std::string("\x00\x0f\xf0\xff", 4), false), "000ff0ff");
    EXPECT_EQ(tavro::hmac::to_hex(std::string("\x00\x0f\xf0\xff", 4), true), "000FF0FF");
}

TEST(Hmac, UnknownHashTypeGivesEmptyText) {
    // The cast makes a value meant to match neither hash. The result must then be empty in raw and
    // hex form alike, with no exception, so callers can recognise it only by its emptiness.
    const auto unknown = static_cast<TypeHash>(2);
    EXPECT_EQ(tavro::hmac::get_hash("abc", unknown), "");
    EXPECT_EQ(tavro::hmac::get_hmac("key", "abc", unknown, true, false), "");
    EXPECT_EQ(tavro::hmac::get_hmac("key", "abc", unknown, false, false), "");
}

}  // namespace
