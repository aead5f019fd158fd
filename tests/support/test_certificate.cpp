#include "support/test_certificate.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "support/temporary_folder.hpp"

namespace tavro::test {

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* pointer) const { Free(pointer); }
};

using KeyPointer = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePointer = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ExtensionPointer =
    std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

void check(bool ok, const char* step) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + step + " failed");
}

KeyPointer make_key() {
    KeyPointer key(EVP_EC_gen("P-256"));
    check(key != nullptr, "generating a key");
    return key;
}

void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    ExtensionPointer extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    check(extension != nullptr, "making a certificate extension");
    check(X509_add_ext(certificate, extension.get(), -1) == 1, "adding a certificate extension");
}

// A certificate for `key` named `common_name`, issued by `issuer` (itself when null), to be
// signed by the issuer once its extensions are added.
CertificatePointer make_certificate(const std::string& common_name, EVP_PKEY* key, long serial,
                                    X509* issuer) {
    CertificatePointer certificate(X509_new());
    check(certificate != nullptr, "allocating a certificate");
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7 * 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(certificate.get(),
                         issuer != nullptr ? X509_get_subject_name(issuer) : name);
    return certificate;
}

void sign(X509* certificate, EVP_PKEY* key) {
    check(X509_sign(certificate, key, EVP_sha256()) > 0, "signing a certificate");
}

void write_pem(const std::string& path, const char* mode, const auto& write) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), mode), &std::fclose);
    check(file != nullptr, "opening a PEM file");
    check(write(file.get()) == 1, "writing a PEM file");
}

}  // namespace

TestCertificate::TestCertificate(const std::string& host)
    : folder_path(make_temporary_folder("tavro-cert-")),
      chain_file((folder_path / "fullchain.pem").string()),
      key_file((folder_path / "privkey.pem").string()),
      authority_file((folder_path / "ca.pem").string()) {
    const KeyPointer authority_key = make_key();
    const CertificatePointer authority =
        make_certificate("tavro test CA", authority_key.get(), 1, nullptr);
    add_extension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
    sign(authority.get(), authority_key.get());

    const KeyPointer key = make_key();
    const CertificatePointer certificate = make_certificate(host, key.get(), 2, authority.get());
    add_extension(certificate.get(), authority.get(), NID_basic_constraints, "CA:FALSE");
    add_extension(certificate.get(), authority.get(), NID_ext_key_usage, "serverAuth");
    add_extension(certificate.get(), authority.get(), NID_authority_key_identifier, "keyid");
    add_extension(certificate.get(), authority.get(), NID_subject_alt_name,
                  "DNS:" + host + (host == "localhost" ? ",IP:127.0.0.1" : ""));
    sign(certificate.get(), authority_key.get());

    write_pem(authority_file, "w",
              [&](FILE* file) { return PEM_write_X509(file, authority.get()); });
    write_pem(chain_file, "w", [&](FILE* file) { return PEM_write_X509(file, certificate.get()); });
    write_pem(chain_file, "a", [&](FILE* file) { return PEM_write_X509(file, authority.get()); });
    write_pem(key_file, "w", [&](FILE* file) {
        return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
}

TestCertificate::~TestCertificate() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_path, ignored);
}

}  // namespace tavro::test
