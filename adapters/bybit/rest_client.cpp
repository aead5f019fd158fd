#include "adapters/bybit/rest_client.hpp"

#include <utility>

#include "adapters/bybit/signing.hpp"
#include "adapters/venue_request.hpp"

namespace tavro::adapters::bybit {

namespace {

constexpr char CONTEXT[] = "tavro::adapters::bybit::RestClient::get()";

}  // namespace

RestClient::RestClient(std::string base_url) : base_url(std::move(base_url)) {}

std::string RestClient::get(const std::string& path, const http::Parameters& parameters) const {
    return request(path, parameters, {});
}

std::string RestClient::get(const std::string& path, const http::Parameters& parameters,
                            const ApiCredentials& credentials, std::uint64_t timestamp) const {
    const std::string signature =
        get_sign(credentials.key, credentials.secret, timestamp, signed_query(parameters));
    return request(path, parameters, signing_headers(credentials.key, signature, timestamp));
}

std::string RestClient::request(const std::string& path, const http::Parameters& parameters,
                                const http::Headers& headers) const {
    return venue_get(base_url + path, parameters, headers, timeouts, CONTEXT);
}

}  // namespace tavro::adapters::bybit
