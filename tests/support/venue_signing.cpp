#include "support/venue_signing.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace tavro::test {

std::string hmac_sha256(const std::string& key, const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A non-null key pointer: an empty key is a valid (empty) HMAC key.
    static const unsigned char empty_key = 0;
    const void* key_bytes = key.empty() ? static_cast<const void*>(&empty_key) : key.data();
    if (HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest,
             &length) == nullptr) {
        throw std::runtime_error("local venue: HMAC-SHA256 failed");
    }
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string base64_hmac_sha256(const std::string& key, const std::string& text) {
    const std::string digest = hmac_sha256(key, text);
    std::string encoded(4 * ((digest.size() + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                    reinterpret_cast<const unsigned char*>(digest.data()),
                    static_cast<int>(digest.size()));
    return encoded;
}

}  // namespace tavro::test
