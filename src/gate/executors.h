#pragma once

#include <map>
#include <memory>
#include <shared_mutex>

#include "gate/tool.h"

namespace tavik::gate {

/// What runs each capability, by name: the built-in tools and the enabled HTTP templates.
class Executors {
public:
    /// Stays valid for a running call when the capability is changed or removed meanwhile.
    using Handle = std::shared_ptr<const Builtin>;

    /// Null when there is none.
    Handle find(std::string_view name) const;
    /// Sorted by name.
    std::vector<Handle> all() const;

    void put(Builtin executor);
    void remove(const std::string& name);

private:
    mutable std::shared_mutex mutex_;
    std::map<std::string, Handle, std::less<>> by_name_;
};

}  // namespace tavik::gate
