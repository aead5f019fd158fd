#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "foundation/instance_configuration.hpp"
#include "ipn/ipn_server.hpp"
#include "journal/journal.hpp"
#include "journal/journal_event.hpp"
#include "support/ipn_test_client.hpp"
#include "support/test_certificate.hpp"

namespace {

using tavro::journal;
using tavro::JournalRecord;
using tavro::JournalRecordTopic;
using tavro::JournalRecordType;
using tavro::JournalTime;
using namespace std::chrono_literals;

constexpr char SEPARATOR = '\x1C';

TEST(JournalBroadcastEvent, RecordBecomesACompactArrayOfTenStrings) {
    JournalRecord error;
    error.type = JournalRecordType::error;
    error.timestamp = JournalTime(1234567999999ns);
    error.message = "abc";

    JournalRecord full;
    full.id = 42;
    full.type = JournalRecordType::verbose;
    full.topic = JournalRecordTopic{7};
    full.routine_id = tavro::uid(61);
    full.timestamp = JournalTime(5ms);
    full.instance_id = "i";
    full.context = "c";
    full.message = "m \"q\"";
    full.alarm = tavro::Alarm{2};

    JournalRecord not_utf8;
    not_utf8.message =
        "a\xff"
        "b";

    const std::vector<std::pair<JournalRecord, std::string>> cases = {
        {error, R"(["-1","0","2","0","0","1234567","","","abc","0"])"},
        {full, R"(["-1","42","3","7","z","5","i","c","m \"q\"","2"])"},
        {not_utf8,
         "[\"-1\",\"0\",\"0\",\"0\",\"0\",\"0\",\"\",\"\",\"a\xef\xbf\xbd"
         "b\",\"0\"]"},
    };
    for (const auto& [record, text] : cases) {
        const journal::IPN_BroadcastJournalEvent event(record);
        EXPECT_EQ(event.value, text);
        const auto raw = event.raw_event();
        EXPECT_EQ(raw->topic, 44911);
        EXPECT_EQ(raw->dump(), "@44911" + std::string(1, SEPARATOR) + text);
    }
    EXPECT_EQ(journal::IPN_BroadcastJournalEvent().get_topic(), -20625);
}

TEST(JournalDecoration, WrapsKindAndValueUnescaped) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"Int.ID", "42", "[=Int.ID|42=]"},
        {"", "", "[=|=]"},
        {"a|b", "x=]y", "[=a|b|x=]y=]"},
    };
    for (const auto& [kind, value, text] : cases) {
        EXPECT_EQ(journal::decorate_entity(kind, value), text);
    }
}

// An enabled journal with an IPN server: a real server on loopback and a real client.
TEST(JournalBroadcast, EnabledJournalSendsEachRecordToTheIpnClients) {
    const tavro::test::TestCertificate certificate;
    const std::uint16_t port = tavro::test::free_port();
    tavro::ipn::Server server(tavro::application::adapter, port,
                              std::make_shared<tavro::InstanceConfiguration>(),
                              certificate.certificate_chain_file(), certificate.private_key_file());
    server.address = "127.0.0.1";
    server.run();
    tavro::test::IpnTestClient client(port);
    ASSERT_TRUE(
        client.wait_for([](const std::string& frame) { return frame.rfind("#1\x1C", 0) == 0; }, 20s)
            .has_value());

    journal::instance().set_ipn_server(&server);
    journal::instance().set_enabled(true);
    const JournalTime before = std::chrono::system_clock::now();
    journal::error("order rejected", JournalRecordTopic{3}, tavro::uid(61), "inst-7");
    const JournalTime after = std::chrono::system_clock::now();
    const auto frame = client.wait_for_topic(44911, 20s);
    journal::instance().set_ipn_server(nullptr);
    // The writer handles one record at a time: once it has taken this one, the broadcast before
    // it has returned and the server may go.
    journal::message("after", JournalRecordTopic{3}, tavro::uid(61), "inst-7");
    journal::flush_queue();
    journal::instance().set_enabled(false);

    ASSERT_TRUE(frame.has_value());
    const std::string prefix = "@44911" + std::string(1, SEPARATOR);
    ASSERT_EQ(frame->rfind(prefix, 0), 0u) << *frame;
    const nlohmann::json fields = nlohmann::json::parse(frame->substr(prefix.size()));
    ASSERT_EQ(fields.size(), 10u);
    const std::int64_t stamp = std::stoll(fields[5].get<std::string>());
    EXPECT_GE(stamp,
              std::chrono::floor<std::chrono::milliseconds>(before).time_since_epoch().count());
    EXPECT_LE(stamp,
              std::chrono::floor<std::chrono::milliseconds>(after).time_since_epoch().count());
    nlohmann::json expected = {"-1", "0", "2", "3", "z", fields[5], "inst-7", "", "order rejected",
                               "0"};
    EXPECT_EQ(fields, expected);
    server.stop();
}

}  // namespace
