#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tavro::test {

// Points SSL_CERT_FILE at a test authority's certificate while it lives (or removes the
// variable for an empty path), and puts the earlier value back afterwards. The venue clients
// read the variable when they are made, so make them while this lives. Set it on the test's
// thread before any thread that reads the environment starts.
class TrustedAuthority {
public:
    explicit TrustedAuthority(const std::string& ca_file) {
        if (const char* value = std::getenv(VARIABLE)) previous = value;
        if (ca_file.empty()) {
            unsetenv(VARIABLE);
        } else {
            setenv(VARIABLE, ca_file.c_str(), 1);
        }
    }
    ~TrustedAuthority() {
        if (previous) {
            setenv(VARIABLE, previous->c_str(), 1);
        } else {
            unsetenv(VARIABLE);
        }
    }

    TrustedAuthority(const TrustedAuthority&) = delete;
    TrustedAuthority& operator=(const TrustedAuthority&) = delete;

private:
    static constexpr const char* VARIABLE = "SSL_CERT_FILE";
    std::optional<std::string> previous;
};

}  // namespace tavro::test
