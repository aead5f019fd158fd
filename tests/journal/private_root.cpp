// Runs every journal test under a private root, so the log folder is made under a temporary
// folder and never in /var. A root the caller has set already (a parent test process, a local
// run) is kept.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string private_root;

void remove_private_root() {
    std::error_code ignored;
    std::filesystem::remove_all(private_root, ignored);
}

const bool root_is_set = [] {
    if (std::getenv("TAVRO_ROOT") != nullptr) return true;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tavro-journal-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    private_root = pattern;
    setenv("TAVRO_ROOT", private_root.c_str(), 1);
    // Registered before the journal is first used, so it runs after the journal's last pass.
    std::atexit(remove_private_root);
    return true;
}();

}  // namespace
