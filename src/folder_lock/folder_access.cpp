/*
 * Joins the rules, the access log and the audit consumer of mounted folders behind one set of page
 * commands. Events come in through the audit channel, the consumer takes them to the log, and the
 * list and clear commands work on that log. Rule commands go to `rules_`, while occupancy is
 * looked up afresh from the mount point at each call. Commands that need a folder's paths load it
 * from the ledger first, so an unknown id fails before anything is touched.
 */
#include "folder_lock/folder_access.h"

#include <thread>

#include "base/log.h"
#include "folder_lock/settings.h"

namespace tavik::folder_lock {
namespace {

using std::optional;
using std::string;

constexpr Logger logger{"tavik_lib::services::folder_lock::service"};
constexpr auto release_patience = std::chrono::seconds(5);
constexpr auto release_poll = std::chrono::milliseconds(150);

}  // namespace

// Members are built in the order the class declares them, not in the order written here.
// `consumer_` is handed `log_`, so `log_` must stay declared before it: it then exists in time and
// is destroyed later.
FolderAccess::FolderAccess(const FolderAccessParts& parts)
    : db_(parts.db),
      ledger_(parts.ledger),
      settings_(parts.settings),
      volumes_(parts.volumes),
      channel_(parts.channel),
      opener_(parts.opener),
      rules_(parts.db, parts.ledger, parts.volumes),
      log_(parts.db, parts.events),
      consumer_(parts.channel, log_, parts.bait) {}

OccupancyReport FolderAccess::detect_occupancy(const LockedFolder& folder) const {
    OccupancyReport report;
    for (const auto& holder : folder_holders(folder.mount_point)) {
        report.occupants.push_back({holder.name, holder.pid, false});
    }
    return report;
}

std::pair<int64_t, bool> FolderAccess::close_explorer_windows(const LockedFolder& folder) const {
    // A steady clock keeps the wait at its length when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + release_patience;
    // Looked up once before any sleep, so a folder that nobody holds returns at once. Otherwise
    // the look is repeated after each pause of 150 ms, about 33 times in 5 s, and the last one may
    // end a little past the deadline.
    bool free = folder_holders(folder.mount_point).empty();
    while (!free && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(release_poll);
        free = folder_holders(folder.mount_point).empty();
    }
    // The windows of a file manager can't be listed from here: none is closed, and the page says so.
    logger.info("已关闭 {} 个开着挂载点的资源管理器窗口 [{}]，独占访问={}（文件管理器的窗口在本系统上无法列出或关闭）",
                0, folder.mount_point, free);
    // The count is a constant 0; only the second value tells the page something about this folder.
    return {0, free};
}

Result<AccessAuditHealth> FolderAccess::audit_health() const {
    AccessAuditHealth health;
    // The ledger read is the one step here that can fail the whole report.
    const auto folders = TRY(ledger_.list());
    health.enabled = switched_on(settings_, "folder_lock.access_audit");
    health.collector_running = consumer_.running();
    health.dropped_events = channel_.dropped();
    health.total_folders = static_cast<int64_t>(folders.size());
    // Counted by the state stored in the ledger, not by asking which volumes are mounted.
    health.unlocked_folders = std::ranges::count(folders, LockedFolderState::Unlocked, &LockedFolder::state);
    return health;
}

Status FolderAccess::set_access_audit(bool on) {
    // Stored first: when that fails, the mounted volumes keep the audit switch they have, and the
    // two don't drift apart.
    TRY(set_switch(settings_, "folder_lock.access_audit", on));
    volumes_.set_access_audit(on);
    return {};
}

void FolderAccess::register_commands(CommandTable& table) {
    table.sync("folder_lock_rules_list", {"folderId"}, [this](string id) { return load_folder_rules(db_, id); });
    table.sync(
        "folder_lock_rule_add", {"folderId", "kind", "pattern", "action", "note"},
        [this](optional<string> folder_id, RuleKind kind, string pattern, RuleAction action, optional<string> note) {
            return rules_.add({std::move(folder_id), kind, std::move(pattern), action, std::move(note)});
        });
    // The rule's own folder is refreshed, whichever the page names.
    table.sync("folder_lock_rule_remove", {"id", "folderId"},
               [this](int64_t id, optional<string>) { return rules_.remove(id); });
    // The span only refers to the shared table, so its entries are copied into a vector that the
    // result can own.
    table.sync("folder_lock_rule_templates", {},
               [] { return std::vector<RuleTemplate>(rule_templates().begin(), rule_templates().end()); });
    table.sync("folder_lock_update_policy", {"id", "policyMode", "excludeRules", "decoyEnabled", "scene"},
               [this](string id, PolicyMode mode, std::vector<ExcludeRule> excludes, bool decoys,
                      optional<LockScene> scene) { return rules_.update_policy(id, mode, excludes, decoys, scene); });

    table.sync("folder_lock_accesses_list", {"folderId", "limit"},
               [this](optional<string> folder_id, optional<int64_t> limit) { return log_.accesses(folder_id, limit); });
    table.sync("folder_lock_accesses_clear", {"folderId"},
               [this](optional<string> folder_id) { return log_.clear_accesses(folder_id); });
    table.sync("folder_lock_denials_list", {"folderId", "limit"},
               [this](optional<string> folder_id, optional<int64_t> limit) { return log_.denials(folder_id, limit); });
    table.sync("folder_lock_denials_clear", {"folderId"},
               [this](optional<string> folder_id) { return log_.clear_denials(folder_id); });
    table.sync("folder_lock_set_access_audit", {"enabled"}, [this](bool on) { return set_access_audit(on); });
    table.sync("folder_lock_set_canary", {"enabled"},
               [this](bool on) { return set_switch(settings_, "folder_lock.canary", on); });
    table.sync("folder_lock_audit_health", {}, [this] { return audit_health(); });

    // The return type is spelled out because `TRY` may return an error from the lambda where the
    // normal path returns a report.
    table.sync("folder_lock_detect_occupancy", {"id"},
               [this](string id) -> Result<OccupancyReport> { return detect_occupancy(TRY(ledger_.get(id))); });
    // Can sleep for about 5 s while programs let go, so it is registered as async, unlike the
    // other commands here.
    table.async("folder_lock_close_explorer_windows", {"id"}, [this](string id) -> Result<Json> {
        const auto [closed, free] = close_explorer_windows(TRY(ledger_.get(id)));
        return Json::array({closed, free});
    });
    table.sync("folder_lock_open_in_explorer", {"id"},
               [this](string id) -> Status { return opener_.open_path(TRY(ledger_.get(id)).mount_point); });
}

}  // namespace tavik::folder_lock
