#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "foundation/instrument.hpp"

// Readers of the venue's reference data: its instrument list and its clock.
namespace tavro::adapters::okx {

// One element of an instruments reply of the kind "FUTURES", "SWAP" or "SPOT"; none when its
// "instId", "tickSz" or "lotSz" is empty. Texts must be JSON strings (the JSON library's type
// error otherwise); tick, lot and contract sizes must be positive numbers, "lever" a whole
// number from 1 that 32 bits hold and "instIdCode" a JSON integer from 0 to 2^31 - 1, or the
// element throws RefusedNumber.
std::shared_ptr<Instrument> read_instrument(const nlohmann::json& element, const std::string& kind);

// The members of a trade-fee element that hold the rates of `instrument`: contracts settled in
// USDT ("makerU", "takerU") and in USDC ("makerUSDC", "takerUSDC") have rates of their own; other
// contracts, settled in their coin, and spot pairs have "maker" and "taker".
struct FeeMembers {
    const char* maker;
    const char* taker;
};
FeeMembers fee_members(const Instrument& instrument);

// How many whole milliseconds `local` is ahead of `venue`, truncated toward zero.
std::int64_t milliseconds_ahead(std::chrono::system_clock::time_point local,
                                std::chrono::system_clock::time_point venue);

}  // namespace tavro::adapters::okx
