#include "robot_client.hpp"

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "loopback_stream.hpp"

namespace tavro::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;

struct RobotClient::Connection {
    Connection() : tls(ssl::context::tls_client), stream(context, tls) {
        SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION);
        SSL_CTX_set_max_proto_version(tls.native_handle(), TLS1_3_VERSION);
        tls.set_verify_mode(ssl::verify_none);
    }

    // The time is taken before anything else, so that it is the frame's arrival.
    void on_read(const beast::error_code& error) {
        const time_point arrived = std::chrono::steady_clock::now();
        if (error) return;
        {
            const auto data = buffer.cdata();
            const std::string_view text(static_cast<const char*>(data.data()), data.size());
            std::lock_guard lock(mutex);
            read_bytes += text.size();
            for (auto& [prefix, arrival] : awaited) {
                if (!arrival.time && text.starts_with(prefix)) {
                    arrival = {arrived, read_bytes};
                    changed.notify_all();
                }
            }
        }
        buffer.consume(buffer.size());
        read();
    }

    void read() {
        stream.async_read(buffer,
                          [this](const beast::error_code& error, std::size_t) { on_read(error); });
    }

    // One write in flight: the others wait in the queue. A timed frame notes when its write
    // begins.
    void write() {
        if (writes.empty() || writing) return;
        writing = true;
        if (writes.front().timed) {
            const time_point started = std::chrono::steady_clock::now();
            std::lock_guard lock(mutex);
            write_started = started;
            changed.notify_all();
        }
        stream.async_write(asio::buffer(writes.front().text),
                           [this](const beast::error_code& error, std::size_t) {
                               writing = false;
                               if (error) return;
                               writes.pop_front();
                               write();
                           });
    }

    asio::io_context context;
    ssl::context tls;
    LoopbackStream stream;
    // A single buffer of the whole message: its text is compared without a copy.
    beast::flat_buffer buffer;
    struct Write {
        std::string text;
        bool timed;
    };
    // Touched only on the connection's thread.
    std::deque<Write> writes;
    bool writing = false;

    struct Arrival {
        std::optional<time_point> time;
        // The bytes read up to and with the frame.
        std::size_t bytes = 0;
    };
    // Guards `awaited`, the frames awaited by their beginning with the arrival of each once
    // noted, `write_started`, when the write of the last timed frame began, and `read_bytes`.
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Arrival> awaited;
    std::optional<time_point> write_started;
    std::size_t read_bytes = 0;

    std::thread thread;
};

RobotClient::RobotClient(std::uint16_t port, const std::string& greeting_end)
    : connection(std::make_unique<Connection>()) {
    open_client(connection->stream, port);
    await(greeting_end);
    connection->read();
    connection->thread = std::thread([context = &connection->context] { context->run(); });
    if (!arrival(greeting_end, std::chrono::seconds(15))) {
        throw std::runtime_error("the IPN endpoint sent no greeting");
    }
}

RobotClient::~RobotClient() {
    asio::post(connection->context, [connection = connection.get()] {
        beast::error_code ignored;
        beast::get_lowest_layer(connection->stream).close(ignored);
    });
    connection->thread.join();
}

void RobotClient::send(const std::string& frame) {
    asio::post(connection->context, [connection = connection.get(), frame] {
        connection->writes.push_back({frame, false});
        connection->write();
    });
}

std::optional<RobotClient::time_point> RobotClient::send_timed(const std::string& frame,
                                                               std::chrono::milliseconds timeout) {
    {
        std::lock_guard lock(connection->mutex);
        connection->write_started.reset();
    }
    asio::post(connection->context, [connection = connection.get(), frame] {
        connection->writes.push_back({frame, true});
        connection->write();
    });
    std::unique_lock lock(connection->mutex);
    connection->changed.wait_for(lock, timeout,
                                 [&] { return connection->write_started.has_value(); });
    return connection->write_started;
}

void RobotClient::await(const std::string& prefix) {
    std::lock_guard lock(connection->mutex);
    connection->awaited[prefix] = {};
}

std::optional<RobotClient::time_point> RobotClient::arrival(const std::string& prefix,
                                                            std::chrono::milliseconds timeout,
                                                            std::size_t* bytes_read) {
    std::unique_lock lock(connection->mutex);
    const auto awaited = connection->awaited.find(prefix);
    if (awaited == connection->awaited.end()) return std::nullopt;
    connection->changed.wait_for(lock, timeout, [&] { return awaited->second.time.has_value(); });
    const Connection::Arrival arrived = awaited->second;
    connection->awaited.erase(awaited);
    if (bytes_read) *bytes_read = arrived.bytes;
    return arrived.time;
}

std::size_t RobotClient::bytes_read() {
    std::lock_guard lock(connection->mutex);
    return connection->read_bytes;
}

}  // namespace tavro::bench
