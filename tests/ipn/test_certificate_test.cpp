#include "support/test_certificate.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tavro::test {
namespace {

using X509Pointer = std::unique_ptr<X509, decltype(&X509_free)>;

std::vector<X509Pointer> read_certificates(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    std::vector<X509Pointer> certificates;
    if (file == nullptr) return certificates;
    while (X509* certificate = PEM_read_X509(file.get(), nullptr, nullptr, nullptr)) {
        certificates.emplace_back(certificate, &X509_free);
    }
    return certificates;
}

// Verifies the server certificate of `served` for `host` as a client that trusts only the
// authority in `trusted_ca_file` would.
bool verifies(const TestCertificate& served, const std::string& trusted_ca_file,
              const std::string& host) {
    const auto chain = read_certificates(served.certificate_chain_file());
    if (chain.empty()) return false;
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                  &X509_STORE_free);
    if (X509_STORE_load_file(store.get(), trusted_ca_file.c_str()) != 1) return false;
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                            &X509_STORE_CTX_free);
    X509_STORE_CTX_init(context.get(), store.get(), chain.front().get(), nullptr);
    X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(context.get()), host.c_str(), 0);
    return X509_verify_cert(context.get()) == 1;
}

TEST(TestCertificate, ServerCertificateVerifiesForLocalhostAgainstItsAuthority) {
    const TestCertificate certificate;
    EXPECT_TRUE(verifies(certificate, certificate.ca_file(), "localhost"));
    EXPECT_FALSE(verifies(certificate, certificate.ca_file(), "example.com"));
}

TEST(TestCertificate, AnotherAuthorityIsNotTrusted) {
    const TestCertificate certificate;
    const TestCertificate stranger;
    EXPECT_FALSE(verifies(certificate, stranger.ca_file(), "localhost"));
}

TEST(TestCertificate, CertificateForAnotherHostFailsTheLocalhostCheck) {
    const TestCertificate certificate("venue.invalid");
    EXPECT_TRUE(verifies(certificate, certificate.ca_file(), "venue.invalid"));
    EXPECT_FALSE(verifies(certificate, certificate.ca_file(), "localhost"));
}

TEST(TestCertificate, FolderIsRemovedWithTheCertificate) {
    std::filesystem::path folder;
    {
        const TestCertificate certificate;
        folder = certificate.folder();
        EXPECT_TRUE(std::filesystem::exists(certificate.ca_file()));
        EXPECT_TRUE(std::filesystem::exists(certificate.private_key_file()));
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace tavro::test
