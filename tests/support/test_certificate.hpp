#pragma once

#include <filesystem>
#include <string>

namespace tavro::test {

// A test certificate authority and a server certificate signed by it, with the server's
// private key, made at construction as PEM files in a temporary folder that the destructor
// removes. The server certificate names `host` (DNS) and, for "localhost", also 127.0.0.1.
// A client trusts the server by trusting `ca_file()`, for example through SSL_CERT_FILE.
class TestCertificate {
public:
    explicit TestCertificate(const std::string& host = "localhost");
    ~TestCertificate();

    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    const std::filesystem::path& folder() const { return folder_path; }
    // The server certificate followed by the authority's certificate.
    const std::string& certificate_chain_file() const { return chain_file; }
    const std::string& private_key_file() const { return key_file; }
    // The authority's certificate alone.
    const std::string& ca_file() const { return authority_file; }

private:
    std::filesystem::path folder_path;
    std::string chain_file;
    std::string key_file;
    std::string authority_file;
};

}  // namespace tavro::test
