#pragma once

#include "base/signals.h"

namespace tavik {

template <class Signature>
class Hook;

/// A question that a lower layer asks a higher one, answered by one listener at a time: what `set` hands back is a
/// `Connection`, like a signal's, and the answer is taken back when it goes, after any run of it on another thread
/// has ended. A part whose answer captures it holds that connection as a member, so nothing asks it once it is gone.
/// Asked with no answer set, a hook answers `R{}`.
template <class R, class... Args>
class Hook<R(Args...)> {
public:
    using Answer = std::function<R(Args...)>;

    Hook() = default;
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;

    /// Answers from now on, in place of an answer set before, until the connection goes; the earlier one then
    /// answers again while its own connection lasts.
    Connection set(Answer answer) {
        auto slot = std::make_shared<Slot>(std::move(answer));
        std::lock_guard lock(slots_->mutex);
        slots_->slots.push_back(slot);
        return Connection(slots_, std::move(slot));
    }

    /// Whether an answer is set now.
    explicit operator bool() const {
        std::lock_guard lock(slots_->mutex);
        return !slots_->slots.empty();
    }

    /// On the asking thread, with no lock of the hook held. An answer that is being taken back, whose connection
    /// still waits for a run of it on another thread, no longer answers: the one before it does.
    R operator()(Args... args) const {
        std::vector<std::shared_ptr<detail::SignalSlot>> slots;
        {
            std::lock_guard lock(slots_->mutex);
            slots = slots_->slots;
        }
        const auto answering =
            std::ranges::find_if(slots.rbegin(), slots.rend(), [](auto& slot) { return slot->begin(); });
        if (answering == slots.rend()) return R{};
        auto& slot = **answering;
        // Ended even when the answer throws, or taking it back would wait for good.
        struct End {
            detail::SignalSlot& slot;
            ~End() { slot.end(); }
        } end{slot};
        return static_cast<const Slot&>(slot).answer(args...);
    }

private:
    struct Slot : detail::SignalSlot {
        explicit Slot(Answer answer) : answer(std::move(answer)) {}
        const Answer answer;
    };

    std::shared_ptr<detail::SignalSlots> slots_ = std::make_shared<detail::SignalSlots>();
};

}  // namespace tavik
