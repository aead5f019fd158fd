#include "foundation/json_registry.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro {

namespace {

const char* const SAVE_CONTEXT = "tavro::JsonRegistry::save()";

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
    } catch (const nlohmann::json::parse_error& e) {
        throw std::runtime_error(e.what());
    }
}

int JsonRegistry::get_integer(const std::string& key) const {
    std::lock_guard lock(mutex);
    return data.at(key).get<int>();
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
