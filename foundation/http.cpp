#include "foundation/http.hpp"

#include <cstdlib>
#include <curlpp/Easy.hpp>
#include <curlpp/Exception.hpp>
#include <curlpp/Options.hpp>
#include <curlpp/cURLpp.hpp>
#include <list>
#include <sstream>

#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro::http {

namespace {

using ConnectTimeoutMs = curlpp::OptionTrait<long, CURLOPT_CONNECTTIMEOUT_MS>;
using TimeoutMs = curlpp::OptionTrait<long, CURLOPT_TIMEOUT_MS>;
using SslOptions = curlpp::OptionTrait<long, CURLOPT_SSL_OPTIONS>;

// libcurl's global state is set up once per process, before the first request of any thread.
void initialise_library() { static const curlpp::Cleanup cleanup; }

void header_lines(std::list<std::string>& lines, const Headers& fields) {
    for (const auto& [name, value] : fields) lines.push_back(name + ": " + value);
}

// libcurl's CA file is fixed when it is built and it ignores SSL_CERT_FILE, which OpenSSL and
// the WebSocket client honour; so a trust store named there is handed to it explicitly.
void trust_store(curlpp::Easy& request) {
    const char* file = std::getenv("SSL_CERT_FILE");
    if (file != nullptr && *file != '\0') request.setOpt(curlpp::options::CaInfo(file));
}

// Signals stay off: a time-out must not raise SIGALRM in a multi-threaded process.
void limit_time(curlpp::Easy& request, const Timeouts& timeouts) {
    request.setOpt(curlpp::options::NoSignal(true));
    request.setOpt(ConnectTimeoutMs(static_cast<long>(timeouts.connect.count())));
    request.setOpt(TimeoutMs(static_cast<long>(timeouts.total.count())));
}

void report_failure(const char* text, FailureReport report, const char* context) {
    if (report == FailureReport::line) {
        console::print(std::string(text) + "\n");
    } else {
        console::error(tavro::error(text, context), "ERROR");
    }
}

}  // namespace

std::string query_text(const Parameters& parameters) {
    std::string query;
    for (const auto& [key, value] : parameters) {
        query += query.empty() ? "?" : "&";
        query += key + "=" + value;
    }
    return query;
}

TransportFailure::TransportFailure(Kind kind, const std::string& text)
    : std::runtime_error(text), kind(kind) {}

std::string fetch(const std::string& url, const Parameters& parameters, const Headers& headers,
                  const Timeouts& timeouts) {
    const std::string query = query_text(parameters);
    if (query.find('#') != std::string::npos) {
        throw TransportFailure(TransportFailure::Kind::logic,
                               "The query " + query + " holds \"#\" and is not sent");
    }
    try {
        initialise_library();
        curlpp::Easy request;
        request.setOpt(curlpp::options::Url(url + query));
        request.setOpt(curlpp::options::Verbose(false));
        if (!headers.empty()) {
            std::list<std::string> lines;
            header_lines(lines, headers);
            request.setOpt(curlpp::options::HttpHeader(lines));
        }
        trust_store(request);
        limit_time(request, timeouts);
        std::ostringstream body;
        request.setOpt(curlpp::options::WriteStream(&body));
        request.perform();
        return body.str();
    } catch (const curlpp::LogicError& e) {
        throw TransportFailure(TransportFailure::Kind::logic, e.what());
    } catch (const curlpp::RuntimeError& e) {
        throw TransportFailure(TransportFailure::Kind::runtime, e.what());
    }
}

std::string get(const std::string& url, const Parameters& parameters, const Headers& headers,
                const Timeouts& timeouts, FailureReport report) {
    try {
        return fetch(url, parameters, headers, timeouts);
    } catch (const TransportFailure& e) {
        report_failure(e.what(), report, "tavro::http::get()");
    }
    return "{}";
}

std::string post_json(const std::string& url, const std::string& body, const Headers& headers,
                      const Timeouts& timeouts, FailureReport report) {
    try {
        initialise_library();
        curlpp::Easy request;
        request.setOpt(curlpp::options::Url(url));
        request.setOpt(curlpp::options::Verbose(false));
        std::list<std::string> lines{"Content-Type: application/json"};
        header_lines(lines, headers);
        request.setOpt(curlpp::options::HttpHeader(lines));
        request.setOpt(curlpp::options::PostFields(body));
        request.setOpt(curlpp::options::PostFieldSize(static_cast<long>(body.size())));
        request.setOpt(SslOptions(CURLSSLOPT_NO_REVOKE));
        trust_store(request);
        limit_time(request, timeouts);
        std::ostringstream response;
        request.setOpt(curlpp::options::WriteStream(&response));
        request.perform();
        return response.str();
    } catch (const curlpp::LogicError& e) {
        report_failure(e.what(), report, "tavro::http::post_json()");
    } catch (const curlpp::RuntimeError& e) {
        report_failure(e.what(), report, "tavro::http::post_json()");
    }
    return "{}";
}

}  // namespace tavro::http
