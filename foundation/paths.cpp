#include "foundation/paths.hpp"

#include <cstdlib>

namespace tavro::paths {

namespace {

const std::string& root_override() {
    static const std::string root = [] {
        const char* value = std::getenv("TAVRO_ROOT");
        std::string text = value ? value : "";
        while (!text.empty() && text.back() == '/') text.pop_back();
        return text;
    }();
    return root;
}

}  // namespace

std::string relocate(const std::string& absolute_path) { return root_override() + absolute_path; }

const std::string& configuration_root() {
    static const std::string path = relocate("/etc/tavro-ng/");
    return path;
}

const std::string& tls_certificate_chain() {
    static const std::string path = relocate("/etc/letsencrypt/live/tavro/fullchain.pem");
    return path;
}

const std::string& tls_private_key() {
    static const std::string path = relocate("/etc/letsencrypt/live/tavro/privkey.pem");
    return path;
}

const std::string& log_folder() {
    static const std::string path = relocate("/var/log/tavro");
    return path;
}

}  // namespace tavro::paths
