#include "foundation/exception.hpp"

namespace tavro {

exception::exception(const std::string& message, const std::string& context)
    : std::runtime_error(message) {
    if (!context.empty()) stacktrace.push_back(context);
}

exception::exception(const std::string& message, const std::string& original_message,
                     const std::string& context)
    : exception(message, context) {
    this->original_message = original_message;
}

exception::exception(const exception& other) = default;
exception::exception(exception&& other) noexcept = default;
exception& exception::operator=(const exception& other) = default;
exception& exception::operator=(exception&& other) noexcept = default;
exception::~exception() = default;

error::error(const std::string& message, const std::string& context)
    : std::logic_error(message), stacktrace{context} {}

error::error(const error& other) = default;
error::error(error&& other) noexcept = default;
error& error::operator=(const error& other) = default;
error& error::operator=(error&& other) noexcept = default;
error::~error() = default;

}  // namespace tavro
