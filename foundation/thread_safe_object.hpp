#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace tavro {

// Keeps `mutex` locked while its holder works on `object`; when released it runs `on_release`
// (still under the lock, so the callback sees the final state), then unlocks. Move-only.
template <typename T, typename Mutex = std::recursive_mutex>
class ThreadSafeObject {
public:
    // Locks the mutex; when locking throws, no guard exists and the mutex stays unlocked.
    ThreadSafeObject(Mutex* mutex, std::function<void()> on_release, T* object)
        : mutex_(mutex), on_release_(std::move(on_release)), object_(object) {
        mutex_->lock();
    }

    ThreadSafeObject(ThreadSafeObject&& other) noexcept
        : mutex_(std::exchange(other.mutex_, nullptr)),
          on_release_(std::move(other.on_release_)),
          object_(std::exchange(other.object_, nullptr)) {
        other.on_release_ = nullptr;
    }

    ThreadSafeObject(const ThreadSafeObject&) = delete;
    ThreadSafeObject& operator=(const ThreadSafeObject&) = delete;
    ThreadSafeObject& operator=(ThreadSafeObject&&) = delete;

    // The release callback must not throw: a destructor cannot report it.
    ~ThreadSafeObject() {
        if (mutex_ == nullptr) return;
        if (on_release_) on_release_();
        mutex_->unlock();
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }

private:
    Mutex* mutex_;
    std::function<void()> on_release_;
    T* object_;
};

}  // namespace tavro
