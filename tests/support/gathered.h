#pragma once

#include <mutex>
#include <vector>

namespace tavik::test {

/// What another thread reports, such as a main loop's announcements, kept in the order it came.
template <class T>
class Gathered {
public:
    void add(T value) {
        const std::lock_guard lock(mutex_);
        all_.push_back(std::move(value));
    }
    std::vector<T> all() const {
        const std::lock_guard lock(mutex_);
        return all_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<T> all_;
};

}  // namespace tavik::test
