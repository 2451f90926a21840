#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavik {

namespace detail {

/// One connected listener, shared by its signal and its connection. A run is counted, with its thread, under the
/// slot's lock before the listener is called, and the lock is let go for the call itself.
struct SignalSlot {
    std::mutex mutex;
    std::condition_variable finished;
    bool connected = true;
    /// The threads running the listener now, one entry a run.
    std::vector<std::thread::id> running;

    /// Whether the listener may run now; counts the run when it may.
    bool begin() {
        std::lock_guard lock(mutex);
        if (!connected) return false;
        running.push_back(std::this_thread::get_id());
        return true;
    }

    void end() {
        std::lock_guard lock(mutex);
        running.erase(std::ranges::find(running, std::this_thread::get_id()));
        finished.notify_all();
    }

    /// No run starts after this, and those of other threads have ended; this thread's own (a listener that
    /// disconnects itself, or a part destroyed by what it heard) are not waited for, which would never end.
    void disconnect() {
        std::unique_lock lock(mutex);
        connected = false;
        const auto self = std::this_thread::get_id();
        finished.wait(lock, [&] { return std::ranges::all_of(running, [&](auto id) { return id == self; }); });
    }
};

/// What a signal and its connections share: the slots in the order of their connection.
struct SignalSlots {
    std::mutex mutex;
    std::vector<std::shared_ptr<SignalSlot>> slots;
};

}  // namespace detail

/// A listener's place on a signal, which it leaves when this goes: a part holds the connections of its listeners as
/// members, so that none of them runs once the part is gone. Once `disconnect` returns, the listener runs no more and
/// no run of it is left on another thread.
class [[nodiscard]] Connection {
public:
    Connection() = default;
    Connection(std::weak_ptr<detail::SignalSlots> slots, std::shared_ptr<detail::SignalSlot> slot)
        : slots_(std::move(slots)), slot_(std::move(slot)) {}
    Connection(Connection&& other) noexcept = default;
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            disconnect();
            slots_ = std::move(other.slots_);
            slot_ = std::move(other.slot_);
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { disconnect(); }

    /// Must not be called under a lock that the listener takes: it waits for the listener's runs on other threads.
    void disconnect() {
        if (!slot_) return;
        slot_->disconnect();
        // The signal may have gone first, with its slots.
        if (const auto slots = slots_.lock()) {
            std::lock_guard lock(slots->mutex);
            std::erase(slots->slots, slot_);
        }
        slot_.reset();
        slots_.reset();
    }

    bool connected() const { return slot_ != nullptr; }

private:
    std::weak_ptr<detail::SignalSlots> slots_;
    std::shared_ptr<detail::SignalSlot> slot_;
};

/// How a lower layer tells higher ones that something happened. Listeners run in the order in which they were
/// connected, on the thread that emits, with no lock of the signal held, until their connection goes.
template <class... Args>
class Signal {
public:
    using Listener = std::function<void(Args...)>;

    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    Connection connect(Listener listener) {
        auto slot = std::make_shared<Slot>(std::move(listener));
        std::lock_guard lock(slots_->mutex);
        slots_->slots.push_back(slot);
        return Connection(slots_, std::move(slot));
    }

    void emit(Args... args) const {
        std::vector<std::shared_ptr<detail::SignalSlot>> slots;
        {
            std::lock_guard lock(slots_->mutex);
            slots = slots_->slots;
        }
        for (const auto& slot : slots) {
            if (!slot->begin()) continue;
            // Ended even when the listener throws, or its disconnection would wait for good.
            struct End {
                detail::SignalSlot& slot;
                ~End() { slot.end(); }
            } end{*slot};
            static_cast<const Slot&>(*slot).listener(args...);
        }
    }

private:
    struct Slot : detail::SignalSlot {
        explicit Slot(Listener listener) : listener(std::move(listener)) {}
        const Listener listener;
    };

    std::shared_ptr<detail::SignalSlots> slots_ = std::make_shared<detail::SignalSlots>();
};

}  // namespace tavik
