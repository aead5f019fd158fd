#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace tavro {

// A run-time failure. `stacktrace` lists the functions the error travelled through: the
// thrower's name first, each catcher that lets it travel on appends its own.
class exception : public std::runtime_error {
public:
    exception(const std::string& message, const std::string& context);
    exception(const std::string& message, const std::string& original_message,
              const std::string& context);
    exception(const exception& other);
    exception(exception&& other) noexcept;
    exception& operator=(const exception& other);
    exception& operator=(exception&& other) noexcept;
    ~exception() override;

    std::vector<std::string> stacktrace;
    // The error that caused this one (a venue's or a library's text); empty when there is none.
    std::string original_message;
};

// A logic failure; its context list always holds at least the context it was made with.
class error : public std::logic_error {
public:
    error(const std::string& message, const std::string& context);
    error(const error& other);
    error(error&& other) noexcept;
    error& operator=(const error& other);
    error& operator=(error&& other) noexcept;
    ~error() override;

    std::vector<std::string> stacktrace;
};

}  // namespace tavro
