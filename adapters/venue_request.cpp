#include "adapters/venue_request.hpp"

#include "adapters/error_context.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

std::string venue_get(const std::string& address, const http::Parameters& parameters,
                      const http::Headers& headers, const http::Timeouts& timeouts,
                      const std::string& context) {
    try {
        return http::fetch(address, parameters, headers, timeouts);
    } catch (const http::TransportFailure& failure) {
        const bool logic = failure.kind == http::TransportFailure::Kind::logic;
        throw tavro::exception(logic ? "curlpp::LogicError" : "curlpp::RuntimeError",
                               failure.what(), context);
    } catch (...) {
        rethrow_with_context(context);
    }
}

}  // namespace tavro::adapters
