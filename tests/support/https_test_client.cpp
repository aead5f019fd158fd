#include "support/https_test_client.hpp"

namespace tavro::test {

namespace {

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

}  // namespace

HttpResult https(const std::string& url, const std::vector<std::string>& headers,
                 const std::optional<std::string>& post_body, const std::string& ca_file) {
    HttpResult result;
    CURL* handle = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &result.body);
    // A venue that never answers fails the test instead of holding it until ctest's limit.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 60L);
    if (post_body) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, post_body->c_str());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body->size()));
    }
    result.transport = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(handle);
    return result;
}

}  // namespace tavro::test
