#pragma once

#include <optional>
#include <string>

#include "base/record.h"
#include "base/signals.h"

namespace tavik {

struct Event {
    std::string name;
    Json payload;
    std::optional<std::string> window;  ///< Every window hears it when this is absent.
};

/// What the program pushes to its pages. May be used from any thread.
class Events {
public:
    template <class Payload = Json>
    void emit(std::string name, const Payload& payload = {}) const {
        emitted.emit({std::move(name), to_json(payload), std::nullopt});
    }

    template <class Payload = Json>
    void emit_to(std::string window, std::string name, const Payload& payload = {}) const {
        emitted.emit({std::move(name), to_json(payload), std::move(window)});
    }

    /// Whoever shows the pages listens here.
    Signal<const Event&> emitted;
};

}  // namespace tavik
