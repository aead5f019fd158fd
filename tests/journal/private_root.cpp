// Runs every journal test under a private root, so the log folder is made under a temporary
// folder and never in /var. A root the caller has set already (a parent test process, a local
// run) is kept.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Held by a function, so that it is made when first used, before any initializer of its file.
std::string& private_root() {
    static std::string root;
    return root;
}

void remove_private_root() {
    std::error_code ignored;
    std::filesystem::remove_all(private_root(), ignored);
}

void set_private_root() {
    if (std::getenv("TAVRO_ROOT") != nullptr) return;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tavro-journal-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    private_root() = pattern;
    setenv("TAVRO_ROOT", pattern.c_str(), 1);
    // Registered before the journal is first used, so it runs after the journal's last pass.
    std::atexit(remove_private_root);
}

// Sets the root before any other initializer of the program runs: one that reads a fixed path
// (the configuration root behind commons::PATH) fixes the root for the whole run, and the order
// of initializers across files is the linker's.
struct PrivateRoot {
    PrivateRoot() { set_private_root(); }
};
[[maybe_unused]] const PrivateRoot private_root_set __attribute__((init_priority(101)));

}  // namespace
