#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace tavik {

/// Holds `object` until the process ends and never destroys it: for what a thread that may outlive its owner (one
/// stuck where no stop reaches) still uses, and whose destruction would wait for that thread or pull the floor from
/// under it.
template <class T>
void keep_to_the_end(std::unique_ptr<T> object) {
    static auto* const kept = new std::vector<std::unique_ptr<T>>;
    static std::mutex kept_mutex;
    const std::lock_guard lock(kept_mutex);
    kept->push_back(std::move(object));
}

}  // namespace tavik
