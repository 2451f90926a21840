#pragma once

#include "desktop/notice_strip.h"
#include "platform/login_item.h"
#include "store/settings.h"

namespace tavik::desktop {

enum class AutostartReason { Ok, RunEntryMissing, TaskManagerDisabled, RegistryUnavailable };
TAVIK_ENUM(AutostartReason, "OK", "RUN_ENTRY_MISSING", "TASK_MANAGER_DISABLED", "REGISTRY_UNAVAILABLE")

/// Why the program would, or would not, start at log-on.
struct AutostartDiagnosis {
    bool supported = true;
    bool enabled = false;
    std::optional<std::string> run_command;
    std::optional<std::string> expected_command;
    /// Switched off in the desktop's list of start-up programs.
    bool task_manager_disabled = false;
    AutostartReason reason = AutostartReason::Ok;
    std::optional<std::string> detail;
    std::optional<uint64_t> deleted_after_ms;
    bool had_approved_record = false;
    /// Installed tools that are known to remove login items. None are known on Linux.
    std::vector<Json> guards;
};
TAVIK_CAMEL_RECORD(AutostartDiagnosis, supported, enabled, run_command, expected_command, task_manager_disabled, reason,
                   detail, deleted_after_ms, had_approved_record, guards)

/// Starting at log-on, and noticing when some other program undoes it.
class Autostart {
public:
    Autostart(platform::LoginItem& item, Result<fs::path> program, store::Settings& settings, NoticeStrip& notices,
              const Events& events, const Clock& clock, Scheduler& scheduler);

    AutostartDiagnosis diagnose() const;
    Status enable();
    /// Waits a few seconds to see that the item stays, and looks again later.
    Result<AutostartDiagnosis> enable_verified(std::stop_token stop);
    Status disable();
    Result<AutostartDiagnosis> repair();

    /// At start-up: rewrites the item when the program has moved.
    void self_heal();

private:
    Status write_item();
    bool item_exists() const;
    void watch(uint64_t generation, size_t checkpoint);

    platform::LoginItem& item_;
    const Result<fs::path> program_;
    store::Settings& settings_;
    NoticeStrip& notices_;
    const Events& events_;
    const Clock& clock_;
    Scheduler& scheduler_;
    /// Counts our own changes: a watch that began before the latest one has nothing to report.
    std::atomic<uint64_t> generation_ = 0;
};

void register_autostart_commands(CommandTable& table, CommandTable& shell_table, Autostart& autostart);

}  // namespace tavik::desktop
