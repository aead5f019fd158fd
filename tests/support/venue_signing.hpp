#pragma once

#include <string>

namespace tavro::test {

// The raw 32-byte HMAC-SHA256 of `text` keyed with `key` (an empty key is a valid one), which
// the local venues encode as their venue does.
std::string hmac_sha256(const std::string& key, const std::string& text);

// That HMAC in Base64 (RFC 4648 standard alphabet, "=" padded: 44 characters).
std::string base64_hmac_sha256(const std::string& key, const std::string& text);

}  // namespace tavro::test
