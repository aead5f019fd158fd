// Orders pushes and operation replies on the private connection, with orders in the registry
// under the client ids the venue's examples use: the venue's order objects decode into a quantity
// above zero, other sizes and prices that are finite and not negative, a finite fee and profit
// and a cancellation reason of the enumeration, and the adapter keeps its invariants.
#include <cstddef>
#include <cstdint>
#include <string>

#include "adapters/okx/order_parse.hpp"
#include "okx/data_elements.hpp"
#include "okx/okx_fuzz_adapter.hpp"
#include "okx/record_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro::fuzz;
    const std::string_view text = text_of(data, size);
    okx::for_each_data_element(text, [](simdjson::ondemand::value element) {
        simdjson::ondemand::object object;
        if (element.get_object().get(object)) return;
        only_throws<simdjson::simdjson_error>([&] {
            okx::check_order_fields(tavro::adapters::okx::read_order_object(object));
            const auto cause = tavro::adapters::okx::read_cancellation_cause(object);
            require(cause.reason == tavro::OrderCancellationReason::unspecified ||
                        cause.reason == tavro::OrderCancellationReason::user_request ||
                        cause.reason == tavro::OrderCancellationReason::participate_do_not_initiate,
                    "a cancellation source gives a reason outside the enumeration");
        });
    });
    auto& adapter = okx::adapter();
    okx::register_orders(adapter);
    okx::only_frame_errors([&] { adapter.wss_message(std::string(text), false); });
    okx::check_state(adapter);
    return 0;
}
