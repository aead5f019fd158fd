#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "entry_fixture.hpp"
#include "support/ipn_test_client.hpp"
#include "support/test_certificate.hpp"
#include "support/trusted_authority.hpp"
#include "support/venue_harness.hpp"

namespace tavro::test {

// Writes the registry of instance `id` and starts the product on it into `child`; succeeds once
// the product's output holds `line`.
inline ::testing::AssertionResult start_instance_until(const EntryFixture& fixture,
                                                       const std::string& id,
                                                       const std::string& registry,
                                                       const std::string& line,
                                                       std::unique_ptr<ChildProcess>& child) {
    fixture.write_instance_registry(id, registry);
    child = fixture.start(PRODUCT_PROGRAM, {"--run", id});
    if (child->wait_for_output(line, CHILD_TIME_LIMIT)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << child->output();
}

// An IPN client on the instance's `port` that has announced itself ready.
inline std::unique_ptr<IpnTestClient> ready_instance_client(std::uint16_t port) {
    auto client = std::make_unique<IpnTestClient>(port);
    client->wait_for([](const std::string& frame) { return frame.rfind("#1", 0) == 0; }, 30s);
    client->send(ipn_frame(2));
    return client;
}

// The client leaves and SIGTERM stops the instance, which exits with 0.
inline void stop_instance(std::unique_ptr<IpnTestClient>& client, ChildProcess& child) {
    client.reset();
    child.send_signal(SIGTERM);
    EXPECT_EQ(child.wait_for_exit(CHILD_TIME_LIMIT), 0) << child.output() << child.errors();
}

// An instance of the product for a venue, run as its own process against a local `Venue` that
// the child trusts through SSL_CERT_FILE. A test starts it, may connect an IPN client, and stops
// it; an instance still running when the test ends is killed.
template <typename Venue>
class VenueProcessFixture : public EntryFixture {
protected:
    using Settings = nlohmann::json (*)(const Venue&);

    // `exchange`: the venue's number in the registry; `settings`: the registry members that point
    // an instance at the venue with its credentials.
    VenueProcessFixture(int exchange, Settings settings) : exchange(exchange), settings(settings) {
        write_machine_configuration(R"({"address":"10.0.0.7","device":"node-1","os":"Debian 12"})");
        install_certificate();
    }

    // The registry of an instance whose IPN endpoint is on `ipn_port`; `members` replace the
    // defaults, as in `instance_registry_text`.
    std::string registry(std::uint16_t ipn_port, const std::string& members = "") const {
        nlohmann::json defaults = settings(venue);
        defaults["port"] = ipn_port;
        defaults["exchange"] = exchange;
        return instance_registry_text(std::move(defaults), members);
    }

    // Writes the registry of instance `id` with `members`, on a free port, and starts the product
    // on it; succeeds once the product's output holds `line`.
    ::testing::AssertionResult start_until(const std::string& line, const std::string& id,
                                           const std::string& members = "") {
        port = free_port();
        return start_instance_until(*this, id, registry(port, members), line, child);
    }

    // An IPN client on the instance that has announced itself ready.
    void connect_client() { client = ready_instance_client(port); }

    void stop() { stop_instance(client, *child); }

    TestCertificate venue_certificate;
    TrustedAuthority trust{venue_certificate.ca_file()};
    Venue venue{venue_certificate};
    // Of the instance started last; the client is declared after the child so that it leaves
    // first.
    std::uint16_t port = 0;
    std::unique_ptr<ChildProcess> child;
    std::unique_ptr<IpnTestClient> client;

private:
    int exchange;
    Settings settings;
};

// A registry member that replaces a default, and the case's name.
struct OverrideCase {
    std::string name;
    std::string member;
};

inline void PrintTo(const OverrideCase& value, std::ostream* os) { *os << value.name; }

inline std::string override_case_name(const ::testing::TestParamInfo<OverrideCase>& info) {
    return info.param.name;
}

// The instance of `Process` (a `VenueProcessFixture`) with a member of its registry replaced.
template <typename Process>
class VenueOverrideTest : public Process, public ::testing::WithParamInterface<OverrideCase> {
protected:
    // The case's member puts something other than text where an address belongs: the start of
    // instance `id` ends with an error before any request reaches the venue.
    void expect_startup_error(const std::string& id) {
        this->write_instance_registry(id, this->registry(free_port(), this->GetParam().member));
        const auto outcome = this->run(PRODUCT_PROGRAM, {"--run", id});
        EXPECT_NE(outcome.exit_code, 0);
        EXPECT_THAT(unwrapped(outcome.output), ::testing::HasSubstr("type must be string"));
        EXPECT_TRUE(this->venue.requests().empty());
    }
};

}  // namespace tavro::test
