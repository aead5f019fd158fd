#include "adapters/okx/okx_server.hpp"

namespace tavro::adapters {

void OkxServer::handle_books5(okx::Frame&) {}

void OkxServer::handle_bbo_tbt(okx::Frame&) {}

void OkxServer::handle_index_tickers(okx::Frame&) {}

void OkxServer::handle_price_limit(okx::Frame&) {}

void OkxServer::handle_tickers(okx::Frame&) {}

void OkxServer::handle_mark_price(okx::Frame&) {}

}  // namespace tavro::adapters
