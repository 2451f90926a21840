#pragma once

#include "commands/command_table.h"
#include "folder_lock/access_audit.h"
#include "folder_lock/folder_rules.h"
#include "folder_lock/policy/occupancy.h"
#include "platform/opener.h"
#include "store/settings.h"

// Who may open the files of mounted folders, who did, and who holds a folder: the rules, the access audit and
// occupancy, with the commands of the folder page's sections for them.
namespace tavik::folder_lock {

struct Occupant {
    std::string name;
    std::optional<int64_t> pid;
    bool is_explorer_window = false;
};
TAVIK_CAMEL_RECORD(Occupant, name, pid, is_explorer_window)

/// File-manager windows can't be told apart from here, so none is ever counted.
struct OccupancyReport {
    std::vector<Occupant> occupants;
    int64_t closable_explorer_windows = 0;
};
TAVIK_CAMEL_RECORD(OccupancyReport, occupants, closable_explorer_windows)

struct AccessAuditHealth {
    bool enabled = false;
    bool collector_running = false;
    int64_t unlocked_folders = 0;
    int64_t total_folders = 0;
    uint64_t dropped_events = 0;
};
TAVIK_CAMEL_RECORD(AccessAuditHealth, enabled, collector_running, unlocked_folders, total_folders, dropped_events)

struct FolderAccessParts {
    store::Database& db;
    FolderLedger& ledger;
    store::Settings& settings;
    const Events& events;
    MountedVolumes& volumes;
    AuditChannel& channel;
    const BaitFiles& bait;
    platform::Opener& opener;
};

class FolderAccess {
public:
    explicit FolderAccess(const FolderAccessParts& parts);

    void register_commands(CommandTable& table);
    /// The audit records from now on.
    void start() { consumer_.start(); }
    /// Everything sent before is recorded when this returns. The volumes stop sending first.
    void stop() { consumer_.stop(); }

    OccupancyReport detect_occupancy(const LockedFolder& folder) const;
    /// Waits up to 5 s for the programs inside to let go; [windows closed, free].
    std::pair<int64_t, bool> close_explorer_windows(const LockedFolder& folder) const;
    Result<AccessAuditHealth> audit_health() const;
    Status set_access_audit(bool on);

    FolderRules& rules() { return rules_; }
    AccessAuditLog& audit_log() { return log_; }

private:
    store::Database& db_;
    FolderLedger& ledger_;
    store::Settings& settings_;
    MountedVolumes& volumes_;
    AuditChannel& channel_;
    platform::Opener& opener_;
    FolderRules rules_;
    AccessAuditLog log_;
    AccessAuditConsumer consumer_;
};

}  // namespace tavik::folder_lock
