#include "base/signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavik::test {
namespace {

using namespace std::chrono_literals;

TEST(Signal, ListenersRunInOrderUntilTheirConnectionGoes) {
    Signal<int> signal;
    std::vector<std::string> heard;
    auto first = signal.connect([&](int value) { heard.push_back("first " + std::to_string(value)); });
    std::optional<Connection> second =
        signal.connect([&](int value) { heard.push_back("second " + std::to_string(value)); });
    signal.emit(1);
    second.reset();
    signal.emit(2);
    // A moved connection keeps its listener; the one moved from holds none.
    Connection moved = std::move(first);
    EXPECT_FALSE(first.connected());  // NOLINT(bugprone-use-after-move): a moved connection is empty
    signal.emit(3);
    moved.disconnect();
    signal.emit(4);
    EXPECT_EQ(heard, (std::vector<std::string>{"first 1", "second 1", "first 2", "first 3"}));

    // A connection may outlive its signal.
    auto outliving = std::make_unique<Signal<>>();
    Connection late = outliving->connect([] {});
    outliving.reset();
    late.disconnect();
    EXPECT_FALSE(late.connected());
}

TEST(Signal, DisconnectingWaitsForTheListenerRunningOnAnotherThread) {
    Signal<> signal;
    std::latch started(1);
    std::atomic<bool> finished = false;
    Connection connection = signal.connect([&] {
        started.count_down();
        std::this_thread::sleep_for(100ms);
        finished = true;
    });
    std::jthread emitter([&] { signal.emit(); });
    started.wait();
    connection.disconnect();
    EXPECT_TRUE(finished) << "the listener was still running when its connection went";
}

/// A listener's owner, whose members the listener uses (from several threads at once): once it is gone, a run of
/// its listener touches freed memory, which AddressSanitizer reports.
struct Part {
    explicit Part(Signal<int>& signal) {
        connection = signal.connect([this](int value) { heard += values[static_cast<size_t>(value) % values.size()]; });
    }
    const std::vector<int> values = std::vector<int>(64, 1);
    std::atomic<int> heard = 0;
    Connection connection;
};

TEST(Signal, PartsDestroyedWhileOtherThreadsEmitNeverHearAfterwards) {
    Signal<int> signal;
    std::atomic<bool> stop = false;
    std::vector<std::jthread> emitters;
    for (int thread = 0; thread < 3; ++thread) {
        emitters.emplace_back([&] {
            for (int value = 0; !stop; ++value) {
                signal.emit(value);
                std::this_thread::yield();
            }
        });
    }
    // Emitting threads copy the listeners before calling them: a part made and destroyed between the two is the
    // case that a dead listener would be called in.
    for (int round = 0; round < 1000; ++round) {
        auto part = std::make_unique<Part>(signal);
        if (round % 3 == 0) std::this_thread::yield();
        part.reset();
    }
    stop = true;
}

TEST(Signal, AListenerMayEndItsOwnConnectionOrItsOwner) {
    Signal<> signal;
    // Disconnecting itself: no wait for its own run, which would never end.
    int self_runs = 0;
    std::optional<Connection> self;
    self = signal.connect([&] {
        ++self_runs;
        self.reset();
    });
    // Destroying its owner on the thread that emits.
    struct Owner {
        int runs = 0;
        Connection connection;
    };
    auto owner = std::make_unique<Owner>();
    int owner_runs = 0;
    owner->connection = signal.connect([&, raw = owner.get()] {
        owner_runs = ++raw->runs;
        owner.reset();
    });
    std::jthread emitter([&] {
        signal.emit();
        signal.emit();
    });
    emitter.join();
    EXPECT_EQ(self_runs, 1);
    EXPECT_EQ(owner_runs, 1);
    EXPECT_EQ(owner, nullptr);
}

}  // namespace
}  // namespace tavik::test
