/*
 * Keeps the executors in a map behind a shared mutex: lookups share the lock and changes take it
 * alone. Callers receive shared handles, so no lock is held while a tool runs.
 */
#include "gate/executors.h"

#include <mutex>

namespace tavik::gate {

Executors::Handle Executors::find(std::string_view name) const {
    std::shared_lock lock(mutex_);
    const auto found = by_name_.find(name);
    return found == by_name_.end() ? nullptr : found->second;
}

std::vector<Executors::Handle> Executors::all() const {
    std::shared_lock lock(mutex_);
    std::vector<Handle> executors;
    for (const auto& [name, executor] : by_name_) executors.push_back(executor);
    return executors;
}

void Executors::put(Builtin executor) {
    // Built before the lock is taken, which keeps lookups waiting only for the map's update.
    const auto handle = std::make_shared<const Builtin>(std::move(executor));
    std::unique_lock lock(mutex_);
    by_name_[handle->name] = handle;
}

void Executors::remove(const std::string& name) {
    std::unique_lock lock(mutex_);
    by_name_.erase(name);
}

}  // namespace tavik::gate
