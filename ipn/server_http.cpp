/*
 * Turns one parsed HTTP request into a complete response and maps file extensions to MIME types. A
 * request passes the target check first and is then split by method: OPTIONS is answered here,
 * while GET and POST go to the registered handlers. The handlers and the error builders fill in
 * the same response object, which starts as 200, and its payload headers are computed once at the
 * end.
 */
#include "ipn/server_http.hpp"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include "foundation/version.hpp"

namespace tavro::ipn {

namespace http = boost::beast::http;

HttpResponse Server::handle_request(HttpRequest&& request) const {
    HttpResponse response;
    response.result(http::status::ok);
    response.version(request.version());
    response.set(http::field::server, "Tavro IPN Server version " + version::as_string());
    // Needs the version set above: Beast picks the Connection header by it, so a kept-alive
    // HTTP/1.0 reply names keep-alive while a 1.1 reply needs no header.
    response.keep_alive(request.keep_alive());

    const auto target = request.target();
    // Runs before the method is looked at, so "OPTIONS *" gets a 400 too. The search covers the
    // whole target, query included: "/a?r=1..2" is refused.
    if (target.empty() || target[0] != '/' ||
        target.find("..") != boost::beast::string_view::npos) {
        construct_bad_request_http_response(request, response, "Illegal request target");
    } else if (request.method() == http::verb::options) {
        response.result(http::status::ok);
        response.set(http::field::access_control_allow_origin, "*");
        response.set(http::field::access_control_allow_headers, "*");
        response.set(http::field::access_control_allow_methods, "*");
        response.body().clear();
    } else if (request.method() == http::verb::get) {
        response.set(http::field::access_control_allow_origin, "*");
        response.set(http::field::cache_control, "public, max-age=31536000, immutable");
        if (get_handlers.empty()) {
            construct_bad_request_http_response(request, response,
                                                "HTTP GET request handler is not available");
        } else {
            bool answered = false;
            // Order of registration matters: the first handler to return true ends the search, and
            // later ones are not called.
            for (const auto& handler : get_handlers) {
                if (handler(request, response)) {
                    answered = true;
                    break;
                }
            }
            if (!answered) construct_not_found_http_response(request, response);
        }
    } else if (request.method() == http::verb::post) {
        response.set(http::field::access_control_allow_origin, "*");
        if (post_handler) {
            post_handler(request, response);
        } else {
            construct_bad_request_http_response(request, response,
                                                "HTTP POST request handler is not available");
        }
    } else {
        construct_bad_request_http_response(request, response, "Unsupported HTTP Method");
    }
    // Must follow the last change to the body, since Content-Length is taken from it here.
    response.prepare_payload();
    return response;
}

// Replaces only status, content type and body; other headers already set stay.
void Server::construct_bad_request_http_response(const HttpRequest&, HttpResponse& response,
                                                 const std::string& text) {
    response.result(http::status::bad_request);
    response.set(http::field::content_type, MIME_TYPE_HTML);
    response.body() = text;
}

void Server::construct_not_found_http_response(const HttpRequest& request, HttpResponse& response) {
    response.result(http::status::not_found);
    response.set(http::field::content_type, MIME_TYPE_HTML);
    response.body() = "File " + std::string(request.target()) + " is not found on this server";
}

// Only the last extension counts, and case matters: "app.min.js" is JavaScript, "A.HTML" plain
// text.
std::string Server::get_mime_type(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    if (extension == ".html") return MIME_TYPE_HTML;
    if (extension == ".js" || extension == ".mjs") return MIME_TYPE_JAVASCRIPT;
    if (extension == ".css") return MIME_TYPE_CSS;
    if (extension == ".svg") return MIME_TYPE_SVG;
    if (extension == ".png") return MIME_TYPE_PNG;
    if (extension == ".json") return MIME_TYPE_JSON;
    if (extension == ".csv") return MIME_TYPE_CSV;
    return MIME_TYPE_PLAIN;
}

}  // namespace tavro::ipn
