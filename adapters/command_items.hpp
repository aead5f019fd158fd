#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "foundation/blockchain.hpp"
#include "foundation/uid.hpp"

namespace tavro::adapters {

// At most this many characters of a client's text go into a message about it.
constexpr std::size_t EXCERPT_LENGTH = 200;

// A client's text as messages show it: bytes outside printable ASCII as \xNN.
std::string printable(const std::string& text);

// A client's text as messages quote it: printable, cut short with "..." when long, in double
// quotes.
std::string quoted_excerpt(const std::string& text);

// Whether `text` holds only digits of the identifier alphabet; the empty text is the identifier 0.
bool is_identifier(const std::string& text);

// The items of a blockchain task command, read in item order. The first item that cannot be
// taken ends the reading: `refusal` then names it and what it holds, and every later read gives
// its default without looking.
class TaskItems {
public:
    // `names`: what each item holds, item 0 being the task id.
    TaskItems(const std::string& payload, std::vector<std::string> names);

    // The task id of item 0 (the empty text is the id 0); the uid 0 when it holds none.
    uid task_id();
    // A token the adapter knows, by its symbol.
    std::shared_ptr<blockchain::Token> token(std::size_t index);
    // A finite number above zero, written as one JSON number and nothing else.
    double amount(std::size_t index);
    // A whole number from `lowest` up to the largest int, written in decimal digits without a
    // leading zero.
    int whole_number(std::size_t index, int lowest);

    // Why the command is refused, with the item's number, its name and its value; empty while
    // every item read so far could be taken.
    std::string refusal;

private:
    // The item, or nothing (with `refusal` set) when it is missing or an earlier item failed.
    const std::string* item(std::size_t index);
    void refuse(std::size_t index, const std::string& why);
    std::string label(std::size_t index) const;

    std::vector<std::string> items;
    std::vector<std::string> names;
};

}  // namespace tavro::adapters
