#include "adapters/okx/okx_server.hpp"

namespace tavro::adapters {

void OkxServer::on_public_client_connected(ipn::WebSocketClient*) {}

void OkxServer::on_private_client_connected(ipn::WebSocketClient*) {}

void OkxServer::on_public_client_message(ipn::WebSocketClient*, const std::string&) {}

void OkxServer::on_private_client_message(ipn::WebSocketClient*, const std::string&) {}

void OkxServer::on_public_client_disconnected(ipn::WebSocketClient*, const std::string&) {}

void OkxServer::on_private_client_disconnected(ipn::WebSocketClient*, const std::string&) {}

void OkxServer::update_operative_state() {}

}  // namespace tavro::adapters
