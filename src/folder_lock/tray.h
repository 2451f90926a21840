#pragma once

#include "base/signals.h"
#include "base/tasks.h"
#include "desktop/app_lock.h"
#include "desktop/notice_strip.h"
#include "desktop/tray_menu.h"
#include "folder_lock/auto_lock.h"
#include "folder_lock/commands.h"
#include "folder_lock/folder_service.h"

// The tray's folder submenu, which follows the ledger, and what choosing one of its folders does.
namespace tavik::folder_lock {

class FolderTray {
public:
    /// Refreshes the submenu whenever the ledger changes.
    FolderTray(desktop::TrayMenu& tray, FolderLockService& service, desktop::NoticeStrip& notices, const Events& events,
               TaskPool& pool);

    /// One item for each mount-mode folder that is locked or unlocked, newest first. A list that can't be read
    /// leaves the submenu as it was.
    void refresh() const;

    /// Locks every mounted folder and says how many; one still in use stays unlocked and is not counted.
    void lock_all() const;

private:
    /// Locks an unlocked folder again, or unlocks it; archive-mode folders are left to the page, whose long runs
    /// show their progress.
    void toggle(const std::string& id) const;

    desktop::TrayMenu& tray_;
    FolderLockService& service_;
    desktop::NoticeStrip& notices_;
    const Events& events_;
    Connection ledger_listening_;
    Connection folder_listening_;
    Connection lock_listening_;
};

/// Locking the app closes every mounted folder; one still in use stays unlocked until it comes loose or the app is
/// unlocked again.
[[nodiscard]] Connection close_folders_on_app_lock(desktop::AppLock& lock, FolderAutoLock& auto_lock,
                                                   Lifecycle& lifecycle, const Events& events);

/// The start-up reconcile, with its summary for the log and the pages.
void reconcile_folders_at_start(FolderLockService& service, const Events& events, bool may_mount);
/// The reconcile's summary, for the log and the pages.
void report_reconcile(const StartReconcile& done, const Events& events);

}  // namespace tavik::folder_lock
