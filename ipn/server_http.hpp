#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <utility>

#include "ipn/ipn_server.hpp"

namespace tavro::ipn {

// An HTTP request with a text body, as the IPN endpoint reads it.
class HttpRequest : public boost::beast::http::request<boost::beast::http::string_body> {
public:
    using message_type = boost::beast::http::request<boost::beast::http::string_body>;

    HttpRequest() = default;
    explicit HttpRequest(message_type&& message) : message_type(std::move(message)) {}
};

// An HTTP response with a text body, as the IPN endpoint writes it.
class HttpResponse : public boost::beast::http::response<boost::beast::http::string_body> {
public:
    using message_type = boost::beast::http::response<boost::beast::http::string_body>;

    HttpResponse() = default;
    explicit HttpResponse(message_type&& message) : message_type(std::move(message)) {}
};

}  // namespace tavro::ipn
