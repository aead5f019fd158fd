#pragma once

#include <filesystem>
#include <string>

namespace tavro::test {

// A self-signed certificate for "localhost" (and 127.0.0.1) with its private key, made at
// construction as two PEM files in a temporary folder that the destructor removes.
class TestCertificate {
public:
    TestCertificate();
    ~TestCertificate();

    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    const std::filesystem::path& folder() const { return folder_path; }
    const std::string& certificate_chain_file() const { return chain_file; }
    const std::string& private_key_file() const { return key_file; }

private:
    std::filesystem::path folder_path;
    std::string chain_file;
    std::string key_file;
};

}  // namespace tavro::test
