#include "support/order_event_table.hpp"

#include <cctype>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "ipn/events_catalogue.hpp"

namespace tavro::test {

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The cells of a table row "| a | b |"; "\|" stands for a bar inside a cell.
std::vector<std::string> cells_of(const std::string& row) {
    std::vector<std::string> cells;
    std::string cell;
    for (std::size_t i = 1; i < row.size(); ++i) {
        if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
            cell += '|';
            ++i;
        } else if (row[i] == '|') {
            cells.push_back(trimmed(cell));
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    return cells;
}

std::string first_word(const std::string& cell) {
    std::string word;
    for (const char c : cell) {
        if (!std::isalpha(static_cast<unsigned char>(c))) break;
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return word;
}

OrderEventTable::Presence presence_of(const std::string& cell, const std::string& event) {
    if (cell.empty()) throw std::runtime_error("the row of " + event + " has an empty cell");
    const std::string word = first_word(cell);
    if (word == "never") return OrderEventTable::Presence::never;
    if (word == "only") return OrderEventTable::Presence::sometimes;
    return OrderEventTable::Presence::always;
}

std::string event_of(const std::string& cell) {
    const auto open = cell.find('`');
    const auto close = open == std::string::npos ? open : cell.find('`', open + 1);
    if (close == std::string::npos || close == open + 1) {
        throw std::runtime_error("the row \"" + cell + "\" names no event in backticks");
    }
    return cell.substr(open + 1, close - open - 1);
}

std::string short_name(std::string_view name) {
    const auto last = name.rfind("::");
    return std::string(last == std::string_view::npos ? name : name.substr(last + 2));
}

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

OrderEventTable::OrderEventTable(const std::string& markdown, const std::string& heading) {
    std::istringstream lines(markdown);
    std::string line;
    bool found = false;
    while (!found && std::getline(lines, line)) found = trimmed(line) == heading;
    if (!found) throw std::runtime_error("no heading \"" + heading + "\"");
    while (std::getline(lines, line) && trimmed(line).rfind('|', 0) != 0) {
        if (trimmed(line).rfind('#', 0) == 0) break;
    }
    if (trimmed(line).rfind('|', 0) != 0) {
        throw std::runtime_error("no table under \"" + heading + "\"");
    }
    const std::vector<std::string> header = cells_of(trimmed(line));
    if (header.size() < 2) throw std::runtime_error("the table's header names no venue");
    venue_names.assign(header.begin() + 1, header.end());
    // The separator row.
    std::getline(lines, line);
    while (std::getline(lines, line) && trimmed(line).rfind('|', 0) == 0) {
        const std::vector<std::string> cells = cells_of(trimmed(line));
        const std::string event = event_of(cells.empty() ? "" : cells.front());
        if (cells.size() != header.size()) {
            throw std::runtime_error("the row of " + event + " has " +
                                     std::to_string(cells.size()) + " cells, the header " +
                                     std::to_string(header.size()));
        }
        if (rows.contains(event)) throw std::runtime_error("a second row of " + event);
        std::vector<Presence> presences;
        for (std::size_t i = 1; i < cells.size(); ++i) {
            presences.push_back(presence_of(cells[i], event));
        }
        rows.emplace(event, std::move(presences));
    }
    if (rows.empty()) throw std::runtime_error("the table under \"" + heading + "\" has no row");
}

OrderEventTable OrderEventTable::of_documents() {
    const std::string path = std::string(TAVRO_TESTS_ROOT) + "/../docs/ipn.md";
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    const std::string text(std::istreambuf_iterator<char>(file), {});
    return OrderEventTable(text, "### Order events per venue");
}

std::set<std::string> OrderEventTable::events() const {
    std::set<std::string> names;
    for (const auto& [event, presences] : rows) names.insert(event);
    return names;
}

std::set<std::string> OrderEventTable::events(const std::string& venue, Presence presence) const {
    std::size_t column = 0;
    while (column < venue_names.size() && venue_names[column] != venue) ++column;
    if (column == venue_names.size()) throw std::out_of_range("no column of the venue " + venue);
    std::set<std::string> names;
    for (const auto& [event, presences] : rows) {
        if (presences[column] == presence) names.insert(event);
    }
    return names;
}

std::set<std::string> order_events_in(const std::vector<std::string>& frames,
                                      const OrderEventTable& table) {
    const std::set<std::string> known = table.events();
    std::set<std::string> heard;
    for (const auto& frame : frames) {
        const auto separator = frame.find('\x1C');
        if (frame.empty() || frame.front() != '@' || separator == std::string::npos) continue;
        unsigned long topic = 0;
        try {
            topic = std::stoul(frame.substr(1, separator - 1));
        } catch (const std::exception&) {
            continue;
        }
        if (topic > 0xFFFF) continue;
        const ipn::CatalogueEntry* entry = ipn::find_event(static_cast<std::uint16_t>(topic));
        if (!entry) continue;
        const std::string name = short_name(entry->name);
        if (known.contains(name)) heard.insert(name);
    }
    return heard;
}

::testing::AssertionResult agree_with_column(const OrderEventTable& table, const std::string& venue,
                                             const std::vector<std::string>& frames) {
    const std::set<std::string> heard = order_events_in(frames, table);
    std::set<std::string> missing;
    for (const auto& event : table.events(venue, OrderEventTable::Presence::always)) {
        if (!heard.contains(event)) missing.insert(event);
    }
    std::set<std::string> unexpected;
    for (const auto& event : table.events(venue, OrderEventTable::Presence::never)) {
        if (heard.contains(event)) unexpected.insert(event);
    }
    if (missing.empty() && unexpected.empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "the " << venue << " column disagrees:";
    if (!missing.empty()) failure << " not heard: " << joined(missing) << ";";
    if (!unexpected.empty()) failure << " heard though never sent: " << joined(unexpected) << ";";
    return failure << " heard: " << joined(heard);
}

}  // namespace tavro::test
