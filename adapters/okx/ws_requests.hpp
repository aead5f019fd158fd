#pragma once

#include <cstdint>
#include <string>

#include "foundation/instrument.hpp"

// The JSON texts the adapter sends on its venue connections besides orders: written compactly,
// the members of every object in ascending order of their keys.
namespace tavro::adapters::okx {

// The "login" request; `sign` is the signature over the same seconds.
std::string login_request(const std::string& api_key, const std::string& passphrase,
                          const std::string& sign, std::int64_t seconds);

// The public channels of `instrument`: price-limit, tickers, trades and the book channel, then
// mark-price, funding-rate and index-tickers (by instrument family) when `derivatives` holds.
std::string public_channels_request(const std::string& op, const Instrument& instrument,
                                    const std::string& book_channel, bool derivatives);

// The private channels: account, and the positions and orders of every instrument, so that an
// order left live on an instrument the adapter has moved away from still tells its end.
std::string private_channels_request(const std::string& op);

}  // namespace tavro::adapters::okx
