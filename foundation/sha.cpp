#include "foundation/sha.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace hmac_hash {

namespace {

constexpr std::uint32_t SHA256_K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t SHA256_INITIAL[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::uint64_t SHA512_K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

constexpr std::uint64_t SHA512_INITIAL[8] = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

template <typename Word>
constexpr Word rotate_right(Word x, unsigned n) {
    return (x >> n) | (x << (sizeof(Word) * 8 - n));
}

template <typename Word>
Word load_big_endian(const unsigned char* bytes) {
    Word word = 0;
    for (std::size_t i = 0; i < sizeof(Word); ++i) word = (word << 8) | bytes[i];
    return word;
}

template <typename Word>
void store_big_endian(Word word, unsigned char* bytes) {
    for (std::size_t i = sizeof(Word); i-- > 0;) {
        bytes[i] = static_cast<unsigned char>(word);
        word >>= 8;
    }
}

// The buffering shared by both hashes: fills the block buffer, compresses whole blocks straight
// from the input and keeps the rest for later.
template <typename Context>
void buffered_update(Context& context, unsigned char* block, std::size_t& buffered,
                     std::uint64_t& total_length, const unsigned char* data, std::size_t length) {
    constexpr std::size_t block_size = Context::BLOCK_SIZE;
    // An empty piece may come with a null pointer, which no copy may be handed.
    if (length == 0) return;
    if (buffered > 0) {
        const auto taken = std::min(length, block_size - buffered);
        std::memcpy(block + buffered, data, taken);
        buffered += taken;
        data += taken;
        length -= taken;
        if (buffered < block_size) return;
        context.transform(block, 1);
        total_length += block_size;
        buffered = 0;
    }
    const auto whole_blocks = length / block_size;
    if (whole_blocks > 0) {
        context.transform(data, whole_blocks);
        total_length += whole_blocks * block_size;
        data += whole_blocks * block_size;
        length -= whole_blocks * block_size;
    }
    if (length > 0) std::memcpy(block, data, length);
    buffered = length;
}

}  // namespace

void SHA256::init() {
    total_length = 0;
    buffered = 0;
    std::copy(std::begin(SHA256_INITIAL), std::end(SHA256_INITIAL), hash);
}

void SHA256::update(const unsigned char* data, std::size_t length) {
    buffered_update(*this, block, buffered, total_length, data, length);
}

void SHA256::final(unsigned char* digest) {
    // The length field takes the last 8 bytes; from 56 bytes on it needs a second block.
    const std::size_t blocks = buffered < BLOCK_SIZE - 8 ? 1 : 2;
    const std::uint64_t bit_length = (total_length + buffered) * 8;
    std::memset(block + buffered, 0, blocks * BLOCK_SIZE - buffered);
    block[buffered] = 0x80;
    store_big_endian(bit_length, block + blocks * BLOCK_SIZE - 8);
    transform(block, blocks);
    for (std::size_t i = 0; i < 8; ++i) store_big_endian(hash[i], digest + 4 * i);
}

void SHA256::transform(const unsigned char* blocks, std::size_t block_count) {
    std::uint32_t w[64];
    for (std::size_t n = 0; n < block_count; ++n, blocks += BLOCK_SIZE) {
        for (std::size_t t = 0; t < 16; ++t) w[t] = load_big_endian<std::uint32_t>(blocks + 4 * t);
        for (std::size_t t = 16; t < 64; ++t) {
            const auto s0 =
                rotate_right(w[t - 15], 7) ^ rotate_right(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const auto s1 =
                rotate_right(w[t - 2], 17) ^ rotate_right(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        std::uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3];
        std::uint32_t e = hash[4], f = hash[5], g = hash[6], h = hash[7];
        for (std::size_t t = 0; t < 64; ++t) {
            const auto sum1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
            const auto choose = (e & f) ^ (~e & g);
            const auto temp1 = h + sum1 + choose + SHA256_K[t] + w[t];
            const auto sum0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
            const auto majority = (a & b) ^ (a & c) ^ (b & c);
            const auto temp2 = sum0 + majority;
            h = g;
            g = f;
            f = e;
            e = d + temp1;
            d = c;
            c = b;
            b = a;
            a = temp1 + temp2;
        }
        hash[0] += a;
        hash[1] += b;
        hash[2] += c;
        hash[3] += d;
        hash[4] += e;
        hash[5] += f;
        hash[6] += g;
        hash[7] += h;
    }
}

void SHA512::init() {
    total_length = 0;
    buffered = 0;
    std::copy(std::begin(SHA512_INITIAL), std::end(SHA512_INITIAL), hash);
}

void SHA512::update(const unsigned char* data, std::size_t length) {
    buffered_update(*this, block, buffered, total_length, data, length);
}

void SHA512::final(unsigned char* digest) {
    // The length field takes the last 16 bytes; from 112 bytes on it needs a second block.
    const std::size_t blocks = buffered < BLOCK_SIZE - 16 ? 1 : 2;
    const std::uint64_t byte_length = total_length + buffered;
    std::memset(block + buffered, 0, blocks * BLOCK_SIZE - buffered);
    block[buffered] = 0x80;
    unsigned char* length_field = block + blocks * BLOCK_SIZE - 16;
    store_big_endian<std::uint64_t>(byte_length >> 61, length_field);
    store_big_endian<std::uint64_t>(byte_length << 3, length_field + 8);
    transform(block, blocks);
    for (std::size_t i = 0; i < 8; ++i) store_big_endian(hash[i], digest + 8 * i);
}

void SHA512::transform(const unsigned char* blocks, std::size_t block_count) {
    std::uint64_t w[80];
    for (std::size_t n = 0; n < block_count; ++n, blocks += BLOCK_SIZE) {
        for (std::size_t t = 0; t < 16; ++t) w[t] = load_big_endian<std::uint64_t>(blocks + 8 * t);
        for (std::size_t t = 16; t < 80; ++t) {
            const auto s0 =
                rotate_right(w[t - 15], 1) ^ rotate_right(w[t - 15], 8) ^ (w[t - 15] >> 7);
            const auto s1 =
                rotate_right(w[t - 2], 19) ^ rotate_right(w[t - 2], 61) ^ (w[t - 2] >> 6);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        std::uint64_t a = hash[0], b = hash[1], c = hash[2], d = hash[3];
        std::uint64_t e = hash[4], f = hash[5], g = hash[6], h = hash[7];
        for (std::size_t t = 0; t < 80; ++t) {
            const auto sum1 = rotate_right(e, 14) ^ rotate_right(e, 18) ^ rotate_right(e, 41);
            const auto choose = (e & f) ^ (~e & g);
            const auto temp1 = h + sum1 + choose + SHA512_K[t] + w[t];
            const auto sum0 = rotate_right(a, 28) ^ rotate_right(a, 34) ^ rotate_right(a, 39);
            const auto majority = (a & b) ^ (a & c) ^ (b & c);
            const auto temp2 = sum0 + majority;
            h = g;
            g = f;
            f = e;
            e = d + temp1;
            d = c;
            c = b;
            b = a;
            a = temp1 + temp2;
        }
        hash[0] += a;
        hash[1] += b;
        hash[2] += c;
        hash[3] += d;
        hash[4] += e;
        hash[5] += f;
        hash[6] += g;
        hash[7] += h;
    }
}

}  // namespace hmac_hash
