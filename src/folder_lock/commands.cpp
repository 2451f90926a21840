#include "folder_lock/commands.h"

#include "folder_lock/settings.h"

namespace tavik::folder_lock {
namespace {

using std::string;

struct Page {
    FolderLockService& service;
    const Events& events;

    /// Sends each step of a run to the page under the folder's id.
    ProgressSink progress(string id) const {
        return [&events = events, id = std::move(id)](const VolumeProgress& step) {
            events.emit(string(progress_event),
                        ProgressPayload{id, step.phase, step.current, step.total, step.current_file});
        };
    }

    /// Runs an operation that changes a folder's state, and tells every window of the state it reached.
    Result<LockedFolder> changing_state(const string& id, Result<LockedFolder> (FolderLockService::*operation)(
                                                              std::string_view, const ProgressSink&)) const {
        auto folder = TRY((service.*operation)(id, progress(id)));
        events.emit(string(state_event), StatePayload{folder.id, folder.state});
        // A replay on the way may have set files back and kept what it could not apply: the answer says so.
        return service.with_quarantine(std::move(folder));
    }
};

void register_ledger_commands(CommandTable& table, Page page) {
    // On the one worker of the synchronous commands: neither waits long for a cipher folder that doesn't answer.
    table.sync("folder_lock_list", {}, [=] { return page.service.shown_all(); });
    table.sync("folder_lock_get", {"id"}, [=](string id) { return page.service.shown(id); });
    table.sync("folder_lock_clear_quarantine", {"id"}, [=](string id) { return page.service.clear_quarantine(id); });
    table.sync("folder_lock_backend_status", {}, [=] { return page.service.backend_status(); });
    table.sync("folder_lock_default_excludes", {}, [] { return default_excludes(); });
    table.async("folder_lock_preview", {"path", "excludeRules"},
                [=](string path, std::vector<ExcludeRule> rules) { return page.service.preview(path, rules); });
    table.async("folder_lock_create", {"input"}, [=](CreateLockInput input) { return page.service.create(input); });
    table.sync("folder_lock_confirm_recovery", {"id"}, [=](string id) { return page.service.confirm_recovery(id); });
    table.sync("folder_lock_export_recovery_file", {"id", "recoveryKey", "destPath"},
               [=](string id, string key, string destination) {
                   return page.service.export_recovery_file(id, key, destination);
               });
}

void register_run_commands(CommandTable& table, Page page) {
    table.async("folder_lock_start", {"id"},
                [=](string id) { return page.changing_state(id, &FolderLockService::lock); });
    table.async("folder_lock_resume", {"id"},
                [=](string id) { return page.changing_state(id, &FolderLockService::resume); });
    table.async("folder_lock_unlock", {"id"},
                [=](string id) { return page.changing_state(id, &FolderLockService::unlock); });
    table.async("folder_lock_relock", {"id"},
                [=](string id) { return page.changing_state(id, &FolderLockService::relock); });
    table.async("folder_lock_verify", {"id"}, [=](string id) { return page.service.verify(id, page.progress(id)); });
    table.async("folder_lock_repair", {"id"}, [=](string id) { return page.service.repair(id, page.progress(id)); });
    table.async("folder_lock_remove", {"id", "decryptTo"}, [=](string id, std::optional<string> decrypt_to) {
        return page.service.remove(id, decrypt_to ? std::optional<fs::path>(*decrypt_to) : std::nullopt,
                                   page.progress(id));
    });
    table.async("folder_lock_recover", {"cipherRoot", "recoveryKey", "decryptTo"},
                [=](string cipher_root, string key, string decrypt_to) {
                    return page.service.recover(cipher_root, key, decrypt_to, page.progress("recover"));
                });
}

void register_folder_settings_commands(CommandTable& table, store::Settings& settings) {
    table.sync("folder_lock_get_settings", {}, [&settings] { return read_folder_lock_settings(settings); });
    table.sync("folder_lock_set_lock_on_usb", {"enabled"},
               [&settings](bool on) { return set_switch(settings, "folder_lock.lock_on_usb", on); });
    table.sync("folder_lock_set_auto_mount", {"enabled"},
               [&settings](bool on) { return set_switch(settings, "folder_lock.auto_mount", on); });
    table.sync("folder_lock_set_idle_lock_minutes", {"minutes"},
               [&settings](uint32_t minutes) { return set_idle_lock_minutes(settings, minutes); });
}

}  // namespace

void register_folder_lock_commands(CommandTable& table, FolderLockService& service, store::Settings& settings,
                                   const Events& events) {
    const Page page{service, events};
    register_ledger_commands(table, page);
    register_run_commands(table, page);
    register_folder_settings_commands(table, settings);
}

}  // namespace tavik::folder_lock
