/*
 * Runs the desktop shell on a headless platform over a vault that the caller keeps, from
 * construction to destruction. Commands come in through PageCalls and reach the shell by deliver,
 * the events it emits gather in sent, and pass moves the vault's clock and settles the scheduler.
 */
#pragma once

#include "desktop/headless.h"
#include "desktop/shell.h"
#include "support/command_harness.h"
#include "vault/test_vault.h"

namespace tavik::test {

/// One run of the shell on the headless platform. A second run over the same vault is a restart.
class RunningShell : public PageCalls {
public:
    explicit RunningShell(TestVault& data, platform::Launch launch = {},
                          const std::function<void(HeadlessPlatform&)>& prepare = {})
        : clock(data.clock),
          shell({platform.services(), std::move(launch), exit, data.home.folders().app_data(), data.vault->settings,
                 data.vault->audit, commands.table, events, lifecycle, clock, commands.pool, scheduler}) {
        // Both come before the start: events of the start itself are recorded, and the shell finds
        // the platform as prepare left it.
        sent_listening = events.emitted.connect([this](const Event& event) { sent.append(event); });
        if (prepare) prepare(platform);
        must(shell.start());
    }

    ~RunningShell() override {
        lifecycle.exiting.emit();
        commands.pool.stop();
        commands.serial.stop();
    }

    /// Lets the time go by in steps, so that every round runs.
    void pass(Duration time, Duration step = 1s) {
        // The last step is cut to what remains: 1500 ms goes by as 1 s and 500 ms. A step as long
        // as the whole time makes a single jump.
        for (; time > 0ms; time -= step) {
            clock.advance(std::min(time, step));
            scheduler.settle();
        }
    }

    std::vector<Json> payloads(std::string_view name) const { return payloads_of(sent.get(), name); }
    platform::WindowState main_window() { return platform.windows.state("main").value(); }

    // The vault's own clock, so the vault has to outlive the run.
    ManualClock& clock;
    HeadlessPlatform platform;
    CommandHarness commands;
    Scheduler scheduler{clock, commands.pool};
    Events events;
    Shared<std::vector<Event>> sent;
    Lifecycle lifecycle;
    desktop::ExitRequest exit;
    // Last, because its construction uses the members above; it is also destroyed before them.
    desktop::Shell shell;

private:
    Answer deliver(Invocation call) const override {
        // Blocks until the shell answers. The callback shares the promise, which therefore lives
        // until set_value has returned, even if get wakes up earlier.
        const auto answer = std::make_shared<std::promise<Answer>>();
        shell.invoke(std::move(call), [answer](Answer given) { answer->set_value(std::move(given)); });
        return answer->get_future().get();
    }
    Connection sent_listening;
};

}  // namespace tavik::test
