#include "adapters/mexc/rest_client.hpp"

#include <utility>

#include "adapters/mexc/signing.hpp"
#include "adapters/venue_request.hpp"

namespace tavro::adapters::mexc {

namespace {

constexpr char CONTEXT[] = "tavro::adapters::mexc::RestClient::get()";

}  // namespace

RestClient::RestClient(std::string host) : host(std::move(host)) {}

std::string RestClient::contract_get(const std::string& path, const http::Parameters& parameters,
                                     const ApiCredentials& credentials, bool sign,
                                     std::uint64_t request_time) const {
    const std::string signature =
        contract_signature(credentials.key, credentials.secret, request_time, query_of(parameters));
    return request(
        "https://" + host + "/" + path, parameters,
        contract_headers(sign ? credentials.key : std::string(), request_time, signature));
}

std::string RestClient::account_key_get(const std::string& path, const http::Parameters& parameters,
                                        const ApiCredentials& credentials,
                                        std::uint64_t timestamp) const {
    // The signature covers the query as sent, so the address carries it whole.
    const std::string query = account_key_query(parameters, credentials.secret, timestamp);
    return request("https://" + host + "/" + path + "?" + query, {},
                   {{"Content-Type", "application/json"}, {"X-MEXC-APIKEY", credentials.key}});
}

std::string RestClient::request(const std::string& address, const http::Parameters& parameters,
                                const http::Headers& headers) const {
    return venue_get(address, parameters, headers, timeouts, CONTEXT);
}

}  // namespace tavro::adapters::mexc
