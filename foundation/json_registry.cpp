#include "foundation/json_registry.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro {

namespace {

const char* const SAVE_CONTEXT = "tavro::JsonRegistry::save()";
const char* const INTEGER_CONTEXT = "tavro::JsonRegistry::get_integer()";

std::string system_error_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Truncates `target` and writes `content` into it. Returns the reason of a failure, or empty on
// success.
std::string overwrite_file(const std::filesystem::path& target, const std::string& content) {
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) return system_error_text("cannot open " + target.string());
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    file.close();
    if (file.fail()) return "cannot write " + target.string();
    return {};
}

// Writes `content` to a fresh file beside `target` and renames it over `target`, so a failure at
// any point leaves the old file whole. Returns the reason of a failure, or empty on success.
std::string replace_file(const std::filesystem::path& target, const std::string& content) {
    std::string temporary = target.string() + ".XXXXXX";
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) {
        // A folder the program may not write into can still hold a file it may rewrite.
        if (errno == EACCES || errno == EPERM) return overwrite_file(target, content);
        return system_error_text("cannot create " + temporary);
    }

    struct stat old_status {};
    if (::stat(target.c_str(), &old_status) == 0) {
        // Keeps the deployed owner when run as root; elsewhere it fails harmlessly.
        [[maybe_unused]] const int ignored =
            ::fchown(descriptor, old_status.st_uid, old_status.st_gid);
        ::fchmod(descriptor, old_status.st_mode & 07777);
    }

    std::string failure;
    std::size_t written = 0;
    while (failure.empty() && written < content.size()) {
        const auto result = ::write(descriptor, content.data() + written, content.size() - written);
        if (result < 0) {
            if (errno != EINTR) failure = system_error_text("cannot write " + temporary);
        } else {
            written += static_cast<std::size_t>(result);
        }
    }
    if (failure.empty() && ::fsync(descriptor) != 0) {
        failure = system_error_text("cannot flush " + temporary);
    }
    if (::close(descriptor) != 0 && failure.empty()) {
        failure = system_error_text("cannot close " + temporary);
    }
    if (failure.empty() && std::rename(temporary.c_str(), target.c_str()) != 0) {
        failure = system_error_text("cannot replace " + target.string());
    }
    if (!failure.empty()) ::unlink(temporary.c_str());
    return failure;
}

}  // namespace

JsonRegistry::JsonRegistry(const std::filesystem::path& path, const bool& create) : path(path) {
    const auto status = std::filesystem::status(path);
    if (!std::filesystem::exists(status) && create) {
        if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << "{}";
    }

    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) throw std::runtime_error("Can't read file \"" + path.string() + "\"");
    try {
        data = nlohmann::json::parse(file, nullptr, true, false);
    } catch (const nlohmann::json::exception& e) {
        // Besides malformed text, a number beyond the range of a double ends up here.
        throw std::runtime_error(e.what());
    }
}

int JsonRegistry::get_integer(const std::string& key) const {
    std::lock_guard lock(mutex);
    return integer_value(key, data.at(key));
}

int JsonRegistry::integer_value(const std::string& key, const nlohmann::json& value) {
    constexpr auto lowest = std::numeric_limits<int>::min();
    constexpr auto highest = std::numeric_limits<int>::max();
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() <= std::uint64_t{highest}) return value.get<int>();
    } else if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= lowest && number <= highest) return static_cast<int>(number);
    } else if (value.is_number_float()) {
        const double truncated = std::trunc(value.get<double>());
        if (truncated >= lowest && truncated <= highest) return static_cast<int>(truncated);
    } else {
        // Booleans give 0 or 1; other types raise the JSON library's type error.
        return value.get<int>();
    }
    throw tavro::exception(
        "The registry value " + value.dump() + " of \"" + key + "\" is out of the integer range",
        INTEGER_CONTEXT);
}

bool JsonRegistry::can_hold(const nlohmann::json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& element : value) {
            if (!can_hold(element)) return false;
        }
    }
    try {
        // Refuses texts, keys included, that are not valid UTF-8, as the save would.
        [[maybe_unused]] const auto text = value.dump();
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
    return true;
}

std::string JsonRegistry::get_string(const std::string& key,
                                     const std::string& default_value) const {
    std::lock_guard lock(mutex);
    if (!data.is_object()) return default_value;
    const auto found = data.find(key);
    if (found == data.end()) return default_value;
    return found->get<std::string>();
}

void JsonRegistry::set_string(const std::string& key, const std::string& value) {
    if (!can_hold(value)) {
        throw tavro::exception("The text for \"" + key + "\" is not valid UTF-8 and is not stored",
                               "tavro::JsonRegistry::set_string()");
    }
    std::lock_guard lock(mutex);
    data[key] = value;
    save();
}

void JsonRegistry::save() const {
    std::lock_guard lock(mutex);
    const std::string content = data.dump();

    std::error_code ignored;
    auto target = std::filesystem::is_symlink(path, ignored)
                      ? std::filesystem::canonical(path, ignored)
                      : path;
    if (target.empty()) target = path;

    const auto failure = replace_file(target, content);
    if (!failure.empty()) {
        console::error(
            tavro::error("Registry not saved, the old file is kept: " + failure, SAVE_CONTEXT),
            "ERROR");
    }
}

}  // namespace tavro
