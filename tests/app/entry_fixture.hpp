#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace tavro::test {

using namespace std::chrono_literals;

inline const std::string PRODUCT_PROGRAM = DA_ZAVORIZ_PROGRAM;
inline const std::string TEST_VENUE = TEST_VENUE_PROGRAM;

// Generous: the child's steps are short, but sanitizers and a busy machine slow them down.
inline constexpr auto CHILD_TIME_LIMIT = 60s;

// A private root for the fixed paths (TAVRO_ROOT) and a stand-in `sudo`, first on PATH, that
// appends its arguments as one line to the file "sudo-calls" of the root.
class EntryFixture : public ::testing::Test {
public:
    struct Outcome {
        int exit_code;
        std::string output;
    };

    EntryFixture();
    ~EntryFixture() override;

    std::string configuration_root() const;
    // Writes a file below the root, making its folders.
    void write(const std::filesystem::path& relative_path, const std::string& content) const;
    void write_machine_configuration(const std::string& content) const;
    void write_instance_registry(const std::string& id, const std::string& content) const;
    // A fresh certificate for "localhost" where the IPN endpoint looks for it.
    void install_certificate() const;
    std::string sudo_calls() const;

    std::unique_ptr<ChildProcess> start(const std::string& program,
                                        const std::vector<std::string>& arguments) const;
    // Runs the program to its end; a run that outlives CHILD_TIME_LIMIT or a sanitizer report
    // fails the test.
    Outcome run(const std::string& program, const std::vector<std::string>& arguments) const;

    std::filesystem::path root;
};

// The console's text with the line breaks of its word wrap taken out.
std::string unwrapped(const std::string& output);

// The banner the entry prints for that address and device.
std::string banner(const std::string& address, const std::string& device);

}  // namespace tavro::test
