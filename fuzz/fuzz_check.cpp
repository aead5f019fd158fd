#include "fuzz_check.hpp"

#include <cstdio>
#include <cstdlib>

namespace tavro::fuzz {

void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string detail::describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of no standard type";
    }
}

LockProbe::LockProbe() : worker([this] { serve(); }) {}

LockProbe::~LockProbe() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    worker.join();
}

bool LockProbe::ask(std::function<bool()> probe) {
    std::unique_lock lock(mutex);
    pending = std::move(probe);
    answer.reset();
    changed.notify_all();
    changed.wait(lock, [this] { return answer.has_value(); });
    return *answer;
}

void LockProbe::serve() {
    std::unique_lock lock(mutex);
    while (true) {
        changed.wait(lock, [this] { return stopping || pending; });
        if (stopping) return;
        const std::function<bool()> probe = std::move(pending);
        pending = nullptr;
        answer = probe();
        changed.notify_all();
    }
}

}  // namespace tavro::fuzz
