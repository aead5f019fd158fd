#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/instance_configuration.hpp"
#include "ipn/ipn_server.hpp"
#include "support/ipn_test_client.hpp"
#include "support/test_certificate.hpp"

namespace tavro::test {

// The separator inside IPN frames (after the topic, between the fields of a bus frame).
inline const std::string FS = "\x1C";

// Things that happened on other threads, in order, for the test's thread to wait on.
class Journal {
public:
    void record(const std::string& entry) {
        std::lock_guard lock(mutex);
        entries.push_back(entry);
        changed.notify_all();
    }

    bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout = 15s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return entries.size() >= count; });
    }

    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return entries;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> entries;
};

// An IPN server of the given kind on 127.0.0.1 and a free port, with a certificate made for the
// test and the instance "inst-7". Subscriptions and hooks go in before `start`.
class ServerFixture : public ::testing::Test {
protected:
    ServerFixture() {
        configuration->id = "inst-7";
        configuration->device = "rack-3";
        configuration->os = "Debian 12";
        configuration->comment = "night shift";
        make_server(application::adapter);
    }

    void make_server(application kind) {
        server = std::make_shared<ipn::Server>(kind, port, configuration,
                                               certificate.certificate_chain_file(),
                                               certificate.private_key_file());
        server->address = "127.0.0.1";
    }

    void start() { server->run(); }

    void TearDown() override {
        if (server) server->stop();
    }

    // The six greeting frames end with the bus handshake.
    static bool is_greeting_end(const std::string& frame) { return frame.rfind("#1\x1C", 0) == 0; }

    // A client that has received the whole greeting.
    std::unique_ptr<IpnTestClient> connect_client() {
        auto client = std::make_unique<IpnTestClient>(port);
        EXPECT_TRUE(client->wait_for(is_greeting_end).has_value());
        return client;
    }

    TestCertificate certificate;
    std::shared_ptr<InstanceConfiguration> configuration =
        std::make_shared<InstanceConfiguration>();
    std::uint16_t port = free_port();
    std::shared_ptr<ipn::Server> server;
};

}  // namespace tavro::test
