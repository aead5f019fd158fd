#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavro::test {

// A plain HTTP/1.1 server on 127.0.0.1 that records each request as the bytes it received and
// answers it with a fixed response, or, when silent, accepts connections and never answers.
class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(std::string response, bool silent = false);
    ~LoopbackHttpServer();

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // "http://127.0.0.1:PORT" followed by `target`.
    std::string url(const std::string& target) const;
    // Every request received so far, whole, in arrival order.
    std::vector<std::string> requests();

private:
    void serve();

    std::string response_;
    bool silent_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<int> held_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

// A whole response with `status` ("200 OK") and a JSON `body`, closing the connection.
std::string http_response(const std::string& status, const std::string& body);

// The first line of a request ("GET /path?query HTTP/1.1").
std::string request_line(const std::string& request);

// The header fields of a request as (name, value), in the order they were sent.
std::vector<std::pair<std::string, std::string>> request_headers(const std::string& request);

// The names of the header fields a request sent of those in `among`, in the order it sent them.
std::vector<std::string> header_names(const std::string& request,
                                      const std::vector<std::string>& among);

// The value of the header field `name`, empty when the request sent none.
std::string header_value(const std::string& request, const std::string& name);

}  // namespace tavro::test
