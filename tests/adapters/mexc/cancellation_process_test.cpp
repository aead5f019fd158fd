#include <gtest/gtest.h>

#include <string>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "mexc_fixture.hpp"
#include "venue_process_fixture.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;

class MexcCancellationProcessTest : public VenueProcessFixture<MexcVenue> {
protected:
    MexcCancellationProcessTest() : VenueProcessFixture(6, mexc_settings) {}
};

// This venue places no orders, so it holds none to cancel; every request is still answered, by
// either id.
TEST_F(MexcCancellationProcessTest, AnswersEveryCancellationWithARejection) {
    ASSERT_TRUE(start_until("Adapter is OPERATIVE", "mexc-cancel"));
    connect_client();

    client->send(ipn_frame(events::CancelOrder::topic, ipn::join_items({"NOPE", "", "5"})));
    client->send(ipn_frame(events::CancelOrder::topic, ipn::join_items({"", "X1", "6"})));
    for (const std::string request : {"5", "6"}) {
        const auto rejected =
            ipn_frame(events::Broadcast_OrderCancellationRequestRejected::topic,
                      ipn::join_items({request, "Order entry is not supported on this venue"}));
        EXPECT_TRUE(
            client->wait_for([&](const std::string& frame) { return frame == rejected; }, 30s))
            << request << child->output();
    }

    stop();
}

}  // namespace
}  // namespace tavro::test
