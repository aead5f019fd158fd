#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <vector>

namespace tavro::test {

// What one HTTPS request of a test got back.
struct HttpResult {
    CURLcode transport = CURLE_OK;
    long status = 0;
    std::string body;
};

// One HTTPS request that trusts only `ca_file`, with header lines such as "Name: value"; a POST
// when `post_body` is set. The caller has called curl_global_init.
HttpResult https(const std::string& url, const std::vector<std::string>& headers,
                 const std::optional<std::string>& post_body, const std::string& ca_file);

}  // namespace tavro::test
