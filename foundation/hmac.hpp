#pragma once

#include <string>

// Keyed hashes for request signing. Texts carry arbitrary bytes.
namespace tavro::hmac {

enum class TypeHash : int { sha256 = 0, sha512 = 1 };

// The raw digest of `data` (32 or 64 bytes); empty for an unknown type.
std::string get_hash(const std::string& data, TypeHash type);

// HMAC of `message` under `key`: raw bytes, or hexadecimal text when `hex` (upper case with
// `upper`). Empty for an unknown type.
std::string get_hmac(std::string key, const std::string& message, TypeHash type, bool hex,
                     bool upper);

// Two hexadecimal digits per byte, high half first.
std::string to_hex(const std::string& data, bool upper);

}  // namespace tavro::hmac
