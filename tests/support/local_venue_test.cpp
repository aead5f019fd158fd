#include "support/local_venue.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "support/guarded.hpp"
#include "support/https_test_client.hpp"
#include "support/ipn_test_client.hpp"
#include "support/test_certificate.hpp"

namespace tavro::test {
namespace {

// A venue that greets every connection on its one path, echoes what it receives and keeps the
// numbers of the connections that have ended.
class GreetingProtocol : public VenueProtocol {
public:
    std::vector<std::string> websocket_paths() const override { return {"/feed"}; }
    void opened(const VenueConnection& connection) override {
        connection.reply("welcome " + std::to_string(connection.number()));
    }
    void answer(const VenueConnection& connection, const std::string& text) override {
        connection.reply("echo " + text);
    }
    void ended(const VenueConnection& connection) override {
        closed.change(
            [&](std::vector<std::size_t>& numbers) { numbers.push_back(connection.number()); });
    }

    Guarded<std::vector<std::size_t>> closed;
};

class LocalVenueTest : public ::testing::Test {
protected:
    TestCertificate certificate;
    std::shared_ptr<GreetingProtocol> protocol = std::make_shared<GreetingProtocol>();
    LocalVenue venue{certificate, protocol};
};

TEST_F(LocalVenueTest, TheProtocolGreetsAnswersAndHearsOfTheEndOfEachConnection) {
    IpnTestClient first(venue.port(), "/feed");
    EXPECT_TRUE(first.wait_for([](const std::string& frame) { return frame == "welcome 1"; }));
    first.send("hello");
    EXPECT_TRUE(first.wait_for([](const std::string& frame) { return frame == "echo hello"; }));

    venue.suppress_automatic_replies(true);
    IpnTestClient second(venue.port(), "/feed");
    second.send("ping");
    ASSERT_TRUE(
        venue.wait_for_frame("/feed", [](const std::string& text) { return text == "ping"; }));
    venue.suppress_automatic_replies(false);
    second.send("again");
    ASSERT_TRUE(second.wait_for([](const std::string& frame) { return frame == "echo again"; }));
    EXPECT_EQ(second.frames(), std::vector<std::string>{"echo again"});

    venue.drop_connections("/feed");
    ASSERT_TRUE(venue.wait_for_disconnections("/feed", 2));
    auto closed =
        protocol->closed.read([](const std::vector<std::size_t>& numbers) { return numbers; });
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, (std::vector<std::size_t>{1, 2}));
}

// A late answer waits on a timer: the venue answers other requests meanwhile.
TEST_F(LocalVenueTest, ALateRestAnswerHoldsNeitherTheVenueNorOtherPaths) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Declared before its venue, so that the venue's end, which ends the late request's
    // connection, comes first.
    std::future<HttpResult> slow;
    LocalVenue late{certificate, protocol};
    const auto get = [&](const std::string& path) {
        return https(late.rest_address() + path, {}, std::nullopt, certificate.ca_file());
    };
    late.set_reply("/slow/list", RestReply::raw(200, "slow"));
    late.set_reply("/fast", RestReply::raw(200, "fast"));
    late.set_rest_delay("/slow", std::chrono::hours(1));
    slow = std::async(std::launch::async, [get] { return get("/slow/list"); });
    ASSERT_TRUE(late.wait_for_requests(1));
    EXPECT_EQ(get("/fast").body, "fast");
    EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Released as a hanging request is: its connection ends without an answer.
    late.release_hanging_requests();
    EXPECT_EQ(slow.wait_for(WAIT), std::future_status::ready);

    late.set_rest_delay("/slow", std::chrono::milliseconds(0));
    EXPECT_EQ(get("/slow/list").body, "slow");
}

// A held answer says what the venue held when the request came, however late it is sent.
TEST_F(LocalVenueTest, AHeldRestAnswerIsMadeWhenAskedAndSentWhenTheTestSaysSo) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Declared before its venue, so that the venue's end, which ends the held request's
    // connection, comes first.
    std::future<HttpResult> slow;
    LocalVenue holding{certificate, protocol};
    const auto get = [&](const std::string& path) {
        return https(holding.rest_address() + path, {}, std::nullopt, certificate.ca_file());
    };
    holding.set_reply("/slow/list", RestReply::raw(200, "as asked"));
    holding.set_reply("/fast", RestReply::raw(200, "fast"));
    holding.hold_rest_answers("/slow", true);
    slow = std::async(std::launch::async, [get] { return get("/slow/list"); });
    ASSERT_TRUE(holding.wait_for_requests(1));
    holding.set_reply("/slow/list", RestReply::raw(200, "changed since"));
    EXPECT_EQ(get("/fast").body, "fast");
    EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    EXPECT_EQ(holding.send_held_answers(), 1u);
    ASSERT_EQ(slow.wait_for(WAIT), std::future_status::ready);
    const HttpResult answer = slow.get();
    EXPECT_EQ(answer.transport, CURLE_OK);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "as asked");

    holding.hold_rest_answers("/slow", false);
    EXPECT_EQ(get("/slow/list").body, "changed since");
    EXPECT_EQ(holding.send_held_answers(), 0u);
}

// A held frame is recorded at once and answered only when the test has it handled; the frames
// after it are answered as they come.
TEST_F(LocalVenueTest, AHeldFrameIsAnsweredOnlyOnceTheTestHasItHandled) {
    IpnTestClient client(venue.port(), "/feed");
    venue.hold_frames([](const VenueFrame& frame) { return frame.text == "first"; });
    client.send("first");
    client.send("second");
    EXPECT_TRUE(client.wait_for([](const std::string& frame) { return frame == "echo second"; }));
    ASSERT_TRUE(
        venue.wait_for_frame("/feed", [](const std::string& text) { return text == "first"; }));
    EXPECT_EQ(client.count([](const std::string& frame) { return frame == "echo first"; }), 0u);

    EXPECT_EQ(venue.handle_held_frames(), 1u);
    EXPECT_TRUE(client.wait_for([](const std::string& frame) { return frame == "echo first"; }));
    // Handling ends the holding.
    client.send("first");
    EXPECT_TRUE(client.wait_for_count(4));
    EXPECT_EQ(client.count([](const std::string& frame) { return frame == "echo first"; }), 2u);
}

TEST_F(LocalVenueTest, RefusesAnUpgradeToAPathTheProtocolDoesNotServe) {
    EXPECT_ANY_THROW(IpnTestClient(venue.port(), "/other"));
    EXPECT_EQ(venue.live_connections("/other"), 0u);
    IpnTestClient client(venue.port(), "/feed?token=abc");
    EXPECT_TRUE(venue.wait_for_connections("/feed", 1));
}

TEST_F(LocalVenueTest, RefusesUpgradesToARefusedPathUntilAllowedAgain) {
    venue.refuse_connections("/other", true);
    IpnTestClient unaffected(venue.port(), "/feed");
    venue.refuse_connections("/feed", true);
    EXPECT_ANY_THROW(IpnTestClient(venue.port(), "/feed"));
    EXPECT_EQ(venue.live_connections("/feed"), 1u);
    venue.refuse_connections("/feed", false);
    IpnTestClient again(venue.port(), "/feed");
    EXPECT_TRUE(venue.wait_for_connections("/feed", 2));
}

}  // namespace
}  // namespace tavro::test
