#include <exception>

#include "adapters/okx/okx_server.hpp"
#include "adapters/okx/ws_requests.hpp"
#include "app/console.hpp"

namespace tavro::adapters {

namespace {

bool is_derivative(ContractType type) {
    return type == ContractType::linear || type == ContractType::inverse;
}

}  // namespace

void OkxServer::subscribe_to_public_channels(const std::shared_ptr<Instrument>& instrument,
                                             const std::string& channel) {
    if (public_api_client.state != ipn::WebSocketClient::CONNECTED || !instrument) return;
    public_api_client.send(okx::public_channels_request("subscribe", *instrument, channel,
                                                        is_derivative(instrument->contract_type)));
}

// The private channels name no instrument: the orders of every one are followed.
void OkxServer::subscribe_to_private_channels(const std::shared_ptr<Instrument>&,
                                              const std::string&) {
    if (private_api_client.state != ipn::WebSocketClient::CONNECTED) return;
    // Sent from the connection thread, the text is on its way before the fee poll blocks it.
    private_api_client.send(okx::private_channels_request("subscribe"));
    // The fee rates are informative: a venue that cannot tell them must not keep the adapter
    // from logging in, so their failure is reported and the fields keep what they held.
    try {
        fetch_fee_rates();
    } catch (const tavro::exception& e) {
        console::exception(e, "tavro::adapters::OkxServer::subscribe_to_private_channels()");
    } catch (const std::exception& e) {
        console::exception(e, "tavro::adapters::OkxServer::subscribe_to_private_channels()");
    }
}

void OkxServer::unsubscribe_from_public_channels(const std::shared_ptr<Instrument>& instrument,
                                                 const std::string& channel) {
    if (public_api_client.state != ipn::WebSocketClient::CONNECTED || !instrument) return;
    public_api_client.send(
        okx::public_channels_request("unsubscribe", *instrument, channel, instrument->is_futures));
}

void OkxServer::unsubscribe_from_private_channels(const std::shared_ptr<Instrument>&,
                                                  const std::string&) {
    if (private_api_client.state != ipn::WebSocketClient::CONNECTED) return;
    private_api_client.send(okx::private_channels_request("unsubscribe"));
}

}  // namespace tavro::adapters
