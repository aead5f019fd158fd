#include "adapters/kucoin/rest_client.hpp"

#include <utility>

#include "adapters/kucoin/signing.hpp"

namespace tavro::adapters::kucoin {

RestClient::RestClient(std::string base_url) : base_url(std::move(base_url)) {}

std::string RestClient::get(const std::string& path, const http::Parameters& parameters) const {
    return http::get(base_url + path, parameters, {}, timeouts);
}

std::string RestClient::get(const std::string& path, const http::Parameters& parameters,
                            const ApiCredentials& credentials, const std::string& timestamp) const {
    const std::string signed_text = prehash(timestamp, "GET", path, http::query_text(parameters));
    return http::get(base_url + path, parameters,
                     signing_headers(credentials, timestamp, signed_text), timeouts);
}

std::string RestClient::post(const std::string& path, const std::string& body,
                             const ApiCredentials& credentials,
                             const std::string& timestamp) const {
    const std::string signed_text = prehash(timestamp, "POST", path, body);
    return http::post_json(base_url + path, body,
                           signing_headers(credentials, timestamp, signed_text), timeouts);
}

}  // namespace tavro::adapters::kucoin
