#pragma once

#include <cstdint>
#include <functional>
#include <map>

struct sqlite3;

namespace tavro::database {

// The process-wide SQLite connection of the journal store. Whoever opens the database sets
// `connection` and then `initialised`, and closes the connection itself: this object never does.
// The store shares the connection between the journal's writer thread and the callers of its
// queries, so it must be opened in SQLite's serialized threading mode (SQLITE_OPEN_FULLMUTEX).
class db {
public:
    static db& instance();

    db(const db&) = delete;
    db& operator=(const db&) = delete;

    sqlite3* connection = nullptr;
    bool initialised = false;
    std::map<std::uint64_t, std::function<void()>> callbacks;

private:
    db() = default;
    ~db() = default;
};

}  // namespace tavro::database
