#pragma once

#include <exception>
#include <string>

#include "foundation/exception.hpp"

namespace tavro::adapters {

// Inside a catch block: throws the error in flight on with `context` appended to its stack
// trace; another error of type `Wrapped` becomes a tavro::exception made of its text and
// `context`. Errors of other types pass unchanged.
template <typename Wrapped = std::exception>
[[noreturn]] void rethrow_with_context(const std::string& context) {
    try {
        throw;
    } catch (tavro::exception& e) {
        e.stacktrace.push_back(context);
        throw;
    } catch (const Wrapped& e) {
        throw tavro::exception(e.what(), context);
    }
}

}  // namespace tavro::adapters
