/*
 * Sends leverage commands from an IPN client to a started adapter and checks both ends of the
 * path: the journal record that comes back and the requests the local venue logged. Bad values go
 * first and a good one last, so the venue's log can be counted once the good request has arrived.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "kucoin_fixture.hpp"
#include "venue_process_fixture.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;

class KuCoinLeverageProcessTest : public VenueProcessFixture<KuCoinVenue> {
protected:
    KuCoinLeverageProcessTest() : VenueProcessFixture(5, kucoin_settings) {}

    std::size_t leverage_requests() const {
        std::size_t count = 0;
        for (const auto& request : venue.requests()) {
            if (request.path == KuCoinVenue::MODIFY_LEVERAGE) ++count;
        }
        return count;
    }
};

// A leverage that is not a finite number above zero never reaches the venue: each is answered
// with an error journal record naming it, and a good one that follows is sent.
TEST_F(KuCoinLeverageProcessTest, RefusesALeverageThatIsNotAboveZeroBeforeTheVenueSeesIt) {
    ASSERT_TRUE(start_until("Adapter is OPERATIVE", "kucoin-leverage"));
    connect_client();

    // "nan" and "inf" are texts that common number parsers accept, so a parse that succeeds is not
    // enough to let a value through.
    for (const std::string leverage : {"-3", "0", "nan", "inf"}) {
        client->send(ipn_frame(events::Set_Leverage::topic, leverage));
        const auto refusal =
            ipn_frame(events::Broadcast_JournalRecord::topic,
                      ipn::join_items({"Command Set_Leverage is refused: the leverage \"" +
                                           leverage + "\" is not a finite number above zero",
                                       "2"}));
        // The whole frame is compared, so a change to the wording or to the second item fails
        // here.
        EXPECT_TRUE(
            client->wait_for([&](const std::string& frame) { return frame == refusal; }, 30s))
            << leverage << child->output();
    }

    client->send(ipn_frame(events::Set_Leverage::topic, "5"));
    const auto sent = venue.wait_for_request(KuCoinVenue::MODIFY_LEVERAGE, 30s);
    ASSERT_TRUE(sent.has_value()) << child->output();
    EXPECT_EQ(nlohmann::json::parse(sent->body).at("leverage"), 5.0);
    // The count covers the whole run, so 1 means that only the "5" was sent.
    EXPECT_EQ(leverage_requests(), 1u);

    stop();
}

}  // namespace
}  // namespace tavro::test
