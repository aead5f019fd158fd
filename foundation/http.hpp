#pragma once

#include <chrono>
#include <map>
#include <string>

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

// The query is appended as "?k1=v1&k2=v2" in key order, without encoding.
std::string get(const std::string& url, const std::map<std::string, std::string>& parameters,
                const std::map<std::string, std::string>& headers,
                const Timeouts& timeouts = Timeouts{},
                FailureReport report = FailureReport::line);

// Sends "Content-Type: application/json" first, then `headers` in key order.
std::string post_json(const std::string& url, const std::string& body,
                      const std::map<std::string, std::string>& headers,
                      const Timeouts& timeouts = Timeouts{},
                      FailureReport report = FailureReport::box);

}  // namespace tavro::http
