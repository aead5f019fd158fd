#include "support/ipn_test_client.hpp"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/file.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace tavro::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Holds `port` for this process until it ends: an exclusive lock on a file named after the port,
// which the kernel lets go with the process. Another test process started beside this one cannot
// take the port between this process's choice and its server's bind, however long that takes.
bool reserve_for_this_process(std::uint16_t port) {
    static std::mutex mutex;
    static std::set<std::uint16_t> reserved;
    std::lock_guard lock(mutex);
    if (reserved.count(port) != 0) return false;
    const auto folder = std::filesystem::temp_directory_path() / "tavro-test-ports";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const auto file = folder / std::to_string(port);
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0) return false;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return false;
    }
    // The descriptor stays open, and so the lock held, for the life of the process.
    reserved.insert(port);
    return true;
}

}  // namespace

std::uint16_t free_port() {
    // Below the kernel's range of ephemeral ports (32768 and up), from which every outgoing
    // connection of the tests running beside this one takes its local port; and drawn at random,
    // so that test processes started together rarely try the same one.
    constexpr std::uint16_t FIRST = 20000;
    constexpr std::uint16_t COUNT = 12000;
    thread_local std::mt19937 random(std::random_device{}());
    asio::io_context context;
    for (;;) {
        const auto port = static_cast<std::uint16_t>(FIRST + random() % COUNT);
        tcp::acceptor acceptor(context);
        boost::system::error_code error;
        acceptor.open(tcp::v4(), error);
        // The servers under test listen on every address, so the port must be free on all.
        if (!error) acceptor.bind(tcp::endpoint(tcp::v4(), port), error);
        if (!error && reserve_for_this_process(port)) return port;
    }
}

std::string ipn_frame(std::uint16_t topic, const std::string& payload) {
    return "@" + std::to_string(topic) + '\x1C' + payload;
}

bool has_topic(const std::string& frame, std::uint16_t topic) {
    return frame.rfind("@" + std::to_string(topic) + '\x1C', 0) == 0;
}

std::string payload_of(const std::string& frame) {
    const auto separator = frame.find('\x1C');
    return separator == std::string::npos ? "" : frame.substr(separator + 1);
}

std::vector<std::string> payloads(const std::vector<std::string>& frames, std::uint16_t topic) {
    std::vector<std::string> found;
    for (const auto& frame : frames) {
        if (has_topic(frame, topic)) found.push_back(payload_of(frame));
    }
    return found;
}

struct IpnTestClient::Connection {
    Connection() : tls(ssl::context::tls_client), stream(context, tls) {
        SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION);
        SSL_CTX_set_max_proto_version(tls.native_handle(), TLS1_3_VERSION);
        tls.set_verify_mode(ssl::verify_none);
    }

    void do_read() {
        stream.async_read(buffer, [this](const beast::error_code& error, std::size_t) {
            if (error) {
                beast::error_code ignored;
                beast::get_lowest_layer(stream).close(ignored);
                std::lock_guard lock(mutex);
                if (error == websocket::error::closed) code = stream.reason().code;
                closed = true;
                changed.notify_all();
                return;
            }
            {
                std::lock_guard lock(mutex);
                received.push_back(beast::buffers_to_string(buffer.data()));
                changed.notify_all();
            }
            buffer.consume(buffer.size());
            do_read();
        });
    }

    void do_write() {
        if (writes.empty() || writing) return;
        writing = true;
        stream.async_write(asio::buffer(writes.front()),
                           [this](const beast::error_code& error, std::size_t) {
                               writing = false;
                               if (error) return;
                               writes.pop_front();
                               do_write();
                           });
    }

    template <typename Condition>
    bool wait(std::chrono::milliseconds timeout, Condition condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, condition);
    }

    asio::io_context context;
    ssl::context tls;
    websocket::stream<ssl::stream<tcp::socket>> stream;
    beast::flat_buffer buffer;
    // Touched only on the client's thread.
    std::deque<std::string> writes;
    bool writing = false;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> received;
    bool closed = false;
    std::optional<std::uint16_t> code;

    std::thread thread;
};

IpnTestClient::IpnTestClient(std::uint16_t port, const std::string& target)
    : connection(std::make_unique<Connection>()) {
    auto& stream = connection->stream;
    tcp::resolver resolver(connection->context);
    asio::connect(beast::get_lowest_layer(stream),
                  resolver.resolve("localhost", std::to_string(port)));
    beast::get_lowest_layer(stream).set_option(tcp::no_delay(true));
    SSL_set_tlsext_host_name(stream.next_layer().native_handle(), "localhost");
    stream.next_layer().handshake(ssl::stream_base::client);
    stream.handshake("localhost:" + std::to_string(port), target);
    connection->do_read();
    connection->thread = std::thread([context = &connection->context] { context->run(); });
}

IpnTestClient::~IpnTestClient() {
    drop();
    connection->thread.join();
}

void IpnTestClient::send(const std::string& frame) {
    asio::post(connection->context, [connection = connection.get(), frame] {
        connection->writes.push_back(frame);
        connection->do_write();
    });
}

std::optional<std::string> IpnTestClient::wait_for(const Predicate& predicate,
                                                   std::chrono::milliseconds timeout) {
    std::optional<std::string> found;
    connection->wait(timeout, [&] {
        for (const auto& frame : connection->received) {
            if (predicate(frame)) {
                found = frame;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<std::string> IpnTestClient::wait_for_topic(std::uint16_t topic,
                                                         std::chrono::milliseconds timeout) {
    return wait_for([topic](const std::string& frame) { return has_topic(frame, topic); }, timeout);
}

bool IpnTestClient::wait_for_count(std::size_t count, std::chrono::milliseconds timeout) {
    return connection->wait(timeout, [&] { return connection->received.size() >= count; });
}

std::vector<std::string> IpnTestClient::frames() const {
    std::lock_guard lock(connection->mutex);
    return connection->received;
}

std::size_t IpnTestClient::count(const Predicate& predicate) const {
    std::lock_guard lock(connection->mutex);
    std::size_t matching = 0;
    for (const auto& frame : connection->received) matching += predicate(frame) ? 1 : 0;
    return matching;
}

void IpnTestClient::close(std::chrono::milliseconds timeout) {
    asio::post(connection->context, [connection = connection.get()] {
        connection->stream.async_close(websocket::close_code::normal,
                                       [](const beast::error_code&) {});
    });
    wait_until_closed(timeout);
}

void IpnTestClient::drop() {
    asio::post(connection->context, [connection = connection.get()] {
        beast::error_code ignored;
        beast::get_lowest_layer(connection->stream).close(ignored);
    });
}

bool IpnTestClient::wait_until_closed(std::chrono::milliseconds timeout) {
    return connection->wait(timeout, [&] { return connection->closed; });
}

std::optional<std::uint16_t> IpnTestClient::close_code() const {
    std::lock_guard lock(connection->mutex);
    return connection->code;
}

std::unique_ptr<IpnTestClient> ready_ipn_client(std::uint16_t port) {
    auto client = std::make_unique<IpnTestClient>(port);
    // The greeting's last frame is the bus handshake.
    client->wait_for([](const std::string& frame) { return frame.rfind("#1", 0) == 0; });
    client->send(ipn_frame(2));
    return client;
}

}  // namespace tavro::test
