#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace tavik {

/// How a lower layer tells higher ones that something happened. Listeners run in the order in which they were
/// connected, on the thread that emits, and stay connected for good.
template <class... Args>
class Signal {
public:
    using Listener = std::function<void(Args...)>;

    void connect(Listener listener) {
        std::lock_guard lock(mutex_);
        listeners_.push_back(std::move(listener));
    }

    void emit(Args... args) const {
        std::unique_lock lock(mutex_);
        const auto listeners = listeners_;
        lock.unlock();
        for (const auto& listener : listeners) listener(args...);
    }

private:
    mutable std::mutex mutex_;
    std::vector<Listener> listeners_;
};

}  // namespace tavik
