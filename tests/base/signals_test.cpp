#include "base/signals.h"

#include "base/hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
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

/// A listener's owner, whose members the listener uses (from several threads at once). What the part leaves behind
/// tells whether its listener ran once it had gone: `gone` is set after its connection has ended, and the listener,
/// which shares it, counts a run that begins or ends after that, so a connection that lets a run through, or does not
/// wait for one, fails the test in any build (AddressSanitizer would see the freed members besides).
template <class Source>
struct Part {
    Part(Source& source, std::atomic<int>& late) {
        connection = connect(source, [this, gone = gone, &late](int value) {
            if (*gone) return ++late, 0;
            heard += values[static_cast<size_t>(value) % values.size()];
            std::this_thread::yield();
            if (*gone) ++late;
            return 0;
        });
    }
    static Connection connect(Signal<int>& signal, std::function<int(int)> listener) {
        return signal.connect([listener = std::move(listener)](int value) { listener(value); });
    }
    static Connection connect(Hook<int(int)>& hook, std::function<int(int)> answer) {
        return hook.set(std::move(answer));
    }

    struct Mark {
        std::shared_ptr<std::atomic<bool>> gone;
        ~Mark() { *gone = true; }
    };
    const std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
    const Mark mark{gone};
    const std::vector<int> values = std::vector<int>(64, 1);
    std::atomic<int> heard = 0;
    // Last, so that it ends first.
    Connection connection;
};

/// Parts made and destroyed 1,000 times while three threads emit or ask, each part once its listener has run: how
/// many of the listeners' runs came after their part had gone, and how many calls there were.
template <class Source, class Call>
std::pair<int, int> destroy_parts_while_others_call(Source& source, Call call) {
    std::atomic<bool> stop = false;
    std::atomic<int> calls = 0;
    std::vector<std::jthread> callers;
    for (int thread = 0; thread < 3; ++thread) {
        callers.emplace_back([&] {
            for (int value = 0; !stop; ++value, ++calls) {
                call(source, value);
                std::this_thread::yield();
            }
        });
    }
    // The callers copy the listeners before calling them: a part destroyed between the two, or while its listener
    // runs, is the case that a dead listener would be called in.
    std::atomic<int> late = 0;
    for (int round = 0; round < 1000; ++round) {
        auto part = std::make_unique<Part<Source>>(source, late);
        while (part->heard == 0) std::this_thread::yield();
        part.reset();
    }
    stop = true;
    callers.clear();
    return {late.load(), calls.load()};
}

TEST(Signal, PartsDestroyedWhileOtherThreadsEmitNeverHearAfterwards) {
    Signal<int> signal;
    const auto [late, emitted] =
        destroy_parts_while_others_call(signal, [](Signal<int>& signal, int value) { signal.emit(value); });
    std::printf("1,000 parts destroyed beside %d emits: %d runs after their part had gone\n", emitted, late);
    EXPECT_EQ(late, 0);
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

TEST(Hook, AnswersWithTheLatestAnswerUntilItsConnectionGoes) {
    Hook<std::string(int)> hook;
    EXPECT_FALSE(hook);
    EXPECT_EQ(hook(1), "") << "with no answer, the type's empty value";
    std::optional<Connection> first = hook.set([](int value) { return "first " + std::to_string(value); });
    EXPECT_TRUE(hook);
    EXPECT_EQ(hook(2), "first 2");
    std::optional<Connection> second = hook.set([](int value) { return "second " + std::to_string(value); });
    EXPECT_EQ(hook(3), "second 3");
    second.reset();
    EXPECT_EQ(hook(4), "first 4");
    first.reset();
    EXPECT_FALSE(hook);
    EXPECT_EQ(hook(5), "");

    // A connection may outlive its hook.
    auto outliving = std::make_unique<Hook<bool()>>();
    Connection late = outliving->set([] { return true; });
    outliving.reset();
    late.disconnect();
    EXPECT_FALSE(late.connected());
}

TEST(Hook, TakingTheAnswerBackWaitsForItsRunOnAnotherThread) {
    Hook<bool()> hook;
    std::latch started(1);
    std::atomic<bool> finished = false;
    Connection connection = hook.set([&] {
        started.count_down();
        std::this_thread::sleep_for(100ms);
        finished = true;
        return true;
    });
    std::jthread asker([&] { EXPECT_TRUE(hook()); });
    started.wait();
    connection.disconnect();
    EXPECT_TRUE(finished) << "the answer was still running when its connection went";
    EXPECT_FALSE(hook());
}

// While a newer answer is being taken back (its run on another thread holds that up), the earlier one answers.
TEST(Hook, TheEarlierAnswerAnswersWhileANewerOneIsTakenBack) {
    Hook<int()> hook;
    Connection earlier = hook.set([] { return 1; });
    std::latch running(1);
    std::latch release(1);
    std::atomic<bool> first = true;
    std::optional<Connection> newer = hook.set([&] {
        if (first.exchange(false)) {
            running.count_down();
            release.wait();
        }
        return 2;
    });
    std::jthread held([&] { EXPECT_EQ(hook(), 2); });
    running.wait();
    std::jthread taking_back([&] { newer.reset(); });
    // Until the newer one is taken back, it answers itself.
    int answer = 2;
    while (answer == 2) answer = hook();
    int empty = answer == 0 ? 1 : 0;
    constexpr int asks = 1'000;
    for (int ask = 1; ask < asks; ++ask) empty += hook() == 0 ? 1 : 0;
    release.count_down();
    taking_back.join();
    std::printf("%d of %d asks answered empty while a newer answer was taken back\n", empty, asks);
    EXPECT_EQ(empty, 0);
    EXPECT_EQ(hook(), 1);
}

TEST(Hook, PartsDestroyedWhileOtherThreadsAskAreNeverAskedAfterwards) {
    Hook<int(int)> hook;
    const auto [late, asked] =
        destroy_parts_while_others_call(hook, [](Hook<int(int)>& hook, int value) { (void)hook(value); });
    std::printf("1,000 parts destroyed beside %d questions: %d answers after their part had gone\n", asked, late);
    EXPECT_EQ(late, 0);
}

}  // namespace
}  // namespace tavik::test
