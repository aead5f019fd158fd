#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace tavro {

// A JSON settings file held in memory. It is read from IPN and venue threads and written from
// the worker and command handlers, so every access goes through `mutex`; the document itself is
// reached only through `with_data`.
class JsonRegistry {
public:
    // Reads and parses the file; with `create` a missing file (and its folders) is made first,
    // holding "{}". Throws std::runtime_error when the file cannot be read or parsed, also when
    // it holds a number beyond the range of a double.
    JsonRegistry(const std::filesystem::path& path, const bool& create);

    // The integer under `key`, which must exist (the JSON library's errors otherwise). A
    // fraction is truncated toward zero; a number outside the range of int is a tavro::exception.
    int get_integer(const std::string& key) const;

    // `value`, read from under `key`, as get_integer reads it.
    static int integer_value(const std::string& key, const nlohmann::json& value);

    // Whether the file can hold `value` and give it back at the next start: a number that is not
    // finite, or a text that is not valid UTF-8, cannot.
    static bool can_hold(const nlohmann::json& value);

    // The text under `key`, or `default_value` when the document is no object or lacks the key.
    std::string get_string(const std::string& key, const std::string& default_value) const;

    // Stores the text under `key` and saves the file. A text that is not valid UTF-8 is refused
    // as a tavro::exception and changes nothing.
    void set_string(const std::string& key, const std::string& value);

    // Replaces the file with the document as compact JSON. A failed write keeps the old file and
    // is reported on the console. When its folder allows no new file, the file is rewritten in
    // place instead.
    void save() const;

    // Runs `action` with the document while the registry is locked and returns its result. The
    // lock is recursive, so `action` may call the other operations (for example `save`).
    template <typename Action>
    decltype(auto) with_data(Action&& action) {
        std::lock_guard lock(mutex);
        return std::forward<Action>(action)(data);
    }

    template <typename Action>
    decltype(auto) with_data(Action&& action) const {
        std::lock_guard lock(mutex);
        return std::forward<Action>(action)(static_cast<const nlohmann::json&>(data));
    }

    const std::filesystem::path path;

private:
    mutable std::recursive_mutex mutex;
    nlohmann::json data;
};

}  // namespace tavro
