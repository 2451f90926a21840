#include <gtest/gtest.h>

#include <iostream>

#include "base/process.h"
#include "support/patience.h"
#include "support/places.h"
#include "support/private_bus.h"
#include "support/results.h"

namespace tavik::test {
namespace {

constexpr std::string_view report_start = "WARNING: ThreadSanitizer:";

std::vector<std::string> reports_in(std::string_view output) {
    std::vector<std::string> reports;
    for (auto at = output.find(report_start); at != std::string_view::npos;) {
        const auto next = output.find(report_start, at + report_start.size());
        reports.emplace_back(output.substr(at, next - at));
        at = next;
    }
    return reports;
}

// GLib hands memory between threads under locks that ThreadSanitizer can't see. Its own threads are left unjudged
// (platform/linux/glib_threads.cpp) and threads.supp names the allocations it hands over; a line that named the whole
// library matched the GLib frame below every callback of ours too, and the thread that GLib started to run it.
TEST(ThreadSuppressions, ARaceOfOursInsideAGLibCallbackIsReportedAndGLibsOwnHandOversAreNot) {
    struct Case {
        std::string_view kind;
        std::string_view racer;  // the function of ours that each report must name; none for no report
    };
    const Case cases[] = {
        {"task", "written_in_a_task"},  // the work of a task on GLib's pool of threads
        {"idle", "written_when_idle"},  // an idle callback of a main loop on a thread of ours
        {"tasks", ""},                  // twenty tasks that GLib hands between its threads, with no race of ours
        {"messages", ""},               // D-Bus signals that GLib's own thread sends and frees
    };
    const TempHome home;
    const PrivateBus bus(home);
    const auto suppressions = source_path("tests/sanitizers/threads.supp");
    for (const auto& [kind, racer] : cases) {
        const auto run = must(run_process(
            {.program = program_path("races_in_glib_callbacks"),
             .args = {std::string(kind)},
             .env = {{"TSAN_OPTIONS", fmt::format("halt_on_error=0:suppressions={}", suppressions.string())},
                     {"G_SLICE", "always-malloc"},
                     {"DBUS_SESSION_BUS_ADDRESS", bus.address()}}},
            {.timeout = 60s * slowness()}));
        const auto reports = reports_in(run.err);
        std::cout << fmt::format("[ figures  ] {}: {} reports, exit {}\n", kind, reports.size(),
                                 run.status.shell_code());
        if (racer.empty()) {
            EXPECT_TRUE(reports.empty()) << run.err;
            EXPECT_TRUE(run.status.success()) << run.err;
            continue;
        }
        EXPECT_EQ(reports.size(), 1u) << kind << "\n" << run.err;
        EXPECT_THAT(run.err, testing::HasSubstr(racer)) << kind;
        EXPECT_FALSE(run.status.success()) << kind;
    }
}

}  // namespace
}  // namespace tavik::test
