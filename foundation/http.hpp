#pragma once

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Blocking HTTP(S) requests. A failed request returns "{}"; an HTTP error status is no failure
// and its body is returned.
namespace tavro::http {

// A venue that stalls must not block its caller for ever.
struct Timeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds total{30000};
};

// How a failed request is shown on the console: a plain line, or an "ERROR" box naming where it
// failed.
enum class FailureReport { line, box };

using Parameters = std::map<std::string, std::string>;
// Header fields (name, value), sent in this order.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The text `get` appends to its address, and so the text a venue's signature covers: "" without
// parameters, else "?k1=v1&k2=v2" in key order, keys and values as they are (not encoded).
std::string query_text(const Parameters& parameters);

// A request that brought no response, with the library's text: the library refused the request
// (`logic`), or the transfer failed (`runtime`: resolution, connection, TLS, time-out).
class TransportFailure : public std::runtime_error {
public:
    enum class Kind { logic, runtime };
    TransportFailure(Kind kind, const std::string& text);
    Kind kind;
};

// As `get`, but a failure is thrown as TransportFailure and nothing is printed, so that a caller
// tells it from a venue that answered "{}". An unsendable query is a `logic` failure.
std::string fetch(const std::string& url, const Parameters& parameters, const Headers& headers,
                  const Timeouts& timeouts = Timeouts{});

// Requests the address followed by `query_text(parameters)`. A query holding "#" is not sent (the
// address would end before it, and the venue would see another query than the one signed): that
// is a failure.
std::string get(const std::string& url, const Parameters& parameters, const Headers& headers,
                const Timeouts& timeouts = Timeouts{}, FailureReport report = FailureReport::line);

// Sends "Content-Type: application/json" first, then `headers`.
std::string post_json(const std::string& url, const std::string& body, const Headers& headers,
                      const Timeouts& timeouts = Timeouts{},
                      FailureReport report = FailureReport::box);

}  // namespace tavro::http
