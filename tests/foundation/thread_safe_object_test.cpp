#include "foundation/thread_safe_object.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A mutex that records what happens to it, to pin the order of lock, release callback, unlock.
struct RecordingMutex {
    std::vector<std::string>* events;
    bool fail_lock = false;
    void lock() {
        if (fail_lock)
            throw std::system_error(std::make_error_code(std::errc::device_or_resource_busy));
        events->push_back("lock");
    }
    void unlock() { events->push_back("unlock"); }
};

using Map = std::map<std::string, double>;
using Guard = tavro::ThreadSafeObject<Map, RecordingMutex>;

TEST(ThreadSafeObject, ReleaseRunsCallbackOnFinalStateBeforeUnlock) {
    std::vector<std::string> events;
    RecordingMutex mutex{&events};
    Map wallets;
    {
        Guard guard(
            &mutex,
            [&] {
                events.push_back("release sees " + std::to_string(wallets.size()) + " entries");
            },
            &wallets);
        EXPECT_EQ(events, std::vector<std::string>{"lock"});
        (*guard)["USDT"] = 10;
        guard->emplace("BTC", 0.5);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"lock", "release sees 2 entries", "unlock"}));
}

TEST(ThreadSafeObject, EmptyCallbackOnlyUnlocks) {
    std::vector<std::string> events;
    RecordingMutex mutex{&events};
    Map wallets;
    { Guard guard(&mutex, nullptr, &wallets); }
    EXPECT_EQ(events, (std::vector<std::string>{"lock", "unlock"}));
}

TEST(ThreadSafeObject, MovedGuardReleasesOnce) {
    std::vector<std::string> events;
    RecordingMutex mutex{&events};
    Map wallets;
    const auto acquire = [&] {
        return Guard(
            &mutex, [&] { events.push_back("release"); }, &wallets);
    };
    {
        Guard outer = acquire();
        Guard inner(std::move(outer));
        EXPECT_EQ(inner.get(), &wallets);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"lock", "release", "unlock"}));
}

TEST(ThreadSafeObject, FailedLockLeavesNoGuardAndRunsNothing) {
    std::vector<std::string> events;
    RecordingMutex mutex{&events, true};
    Map wallets;
    bool released = false;
    EXPECT_THROW(Guard(
                     &mutex, [&] { released = true; }, &wallets),
                 std::system_error);
    EXPECT_FALSE(released);
    EXPECT_TRUE(events.empty());
}

TEST(ThreadSafeObject, OtherThreadsWaitWhileTheOwnerMayLockAgain) {
    std::recursive_mutex mutex;
    Map wallets;
    bool other_thread_got_lock = true;
    {
        tavro::ThreadSafeObject<Map> guard(&mutex, nullptr, &wallets);
        // The recursive mutex lets the holder's own thread lock again.
        ASSERT_TRUE(mutex.try_lock());
        mutex.unlock();
        std::thread other([&] {
            other_thread_got_lock = mutex.try_lock();
            if (other_thread_got_lock) mutex.unlock();
        });
        other.join();
    }
    EXPECT_FALSE(other_thread_got_lock);
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

}  // namespace
