#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tavro::test {

// The table of the order events per venue that docs/ipn.md writes under the heading "### Order
// events per venue": a header row "| event | VENUE | VENUE | ... |", a separator row, then one
// row per event, its name in backticks in the first cell. A venue's cell says whether the venue
// sends the event: a cell that begins with "never" says it never does, one that begins with
// "only" that it does in some lives of an order (a refusal, a failure) and not in others, and any
// other cell names the venue message it comes from in every life.
class OrderEventTable {
public:
    enum class Presence { always, sometimes, never };

    // The table under `heading` (a whole line) in `markdown`. Throws std::runtime_error, naming
    // what it missed, when the heading or its table is missing, a row has another number of
    // cells than the header, or a row names no event in backticks or one named before.
    OrderEventTable(const std::string& markdown, const std::string& heading);

    // The table of docs/ipn.md in the source tree.
    static OrderEventTable of_documents();

    const std::vector<std::string>& venues() const { return venue_names; }
    // Every event the table has a row for.
    std::set<std::string> events() const;
    // The events whose cell of `venue` says `presence`; throws std::out_of_range for a venue the
    // table has no column for.
    std::set<std::string> events(const std::string& venue, Presence presence) const;

private:
    std::vector<std::string> venue_names;
    std::map<std::string, std::vector<Presence>> rows;
};

// The events of `table` among `frames` (IPN frames as a client receives them), by their class
// names (`Broadcast_OrderInfo`).
std::set<std::string> order_events_in(const std::vector<std::string>& frames,
                                      const OrderEventTable& table);

// Success when the order events among `frames` agree with the column of `venue`: every event it
// says is always sent is there, none it says is never sent. The failure names the events that
// disagree.
::testing::AssertionResult agree_with_column(const OrderEventTable& table, const std::string& venue,
                                             const std::vector<std::string>& frames);

}  // namespace tavro::test
