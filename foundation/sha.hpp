#pragma once

#include <cstddef>
#include <cstdint>

// Incremental SHA-256 and SHA-512 (FIPS 180-4): init, any number of updates, final.
namespace hmac_hash {

class SHA256 {
public:
    static constexpr std::size_t BLOCK_SIZE = 64;
    static constexpr std::size_t DIGEST_SIZE = 32;

    void init();
    void update(const unsigned char* data, std::size_t length);
    // Writes DIGEST_SIZE bytes; the context is spent afterwards until the next `init`.
    void final(unsigned char* digest);
    void transform(const unsigned char* blocks, std::size_t block_count);

private:
    std::uint64_t total_length = 0;
    std::size_t buffered = 0;
    unsigned char block[2 * BLOCK_SIZE] = {};
    std::uint32_t hash[8] = {};
};

class SHA512 {
public:
    static constexpr std::size_t BLOCK_SIZE = 128;
    static constexpr std::size_t DIGEST_SIZE = 64;

    void init();
    void update(const unsigned char* data, std::size_t length);
    // Writes DIGEST_SIZE bytes; the context is spent afterwards until the next `init`.
    void final(unsigned char* digest);
    void transform(const unsigned char* blocks, std::size_t block_count);

private:
    std::uint64_t total_length = 0;
    std::size_t buffered = 0;
    unsigned char block[2 * BLOCK_SIZE] = {};
    std::uint64_t hash[8] = {};
};

}  // namespace hmac_hash
