#pragma once

#include "base/signals.h"
#include "commands/command_table.h"
#include "desktop/notice_strip.h"
#include "folder_lock/auto_lock.h"
#include "folder_lock/policy/audit_channel.h"
#include "platform/clipboard.h"
#include "platform/session.h"
#include "store/settings.h"

// What the desktop's session means for the mounted folders: a drive that comes in locks them, when the setting
// says so, and their files copied to the clipboard are recorded and warned of while the clipboard watch is on.
namespace tavik::folder_lock {

inline constexpr std::string_view clipboard_copy_event = "folder-lock://clipboard-copy";

struct DesktopWatchParts {
    FolderLockService& service;
    FolderAutoLock& auto_lock;
    store::Settings& settings;
    AuditChannel& channel;
    platform::Clipboard& clipboard;
    desktop::NoticeStrip& notices;
    const Events& events;
};

/// `folder_lock.lock_on_usb`; a read that fails counts as off.
bool lock_on_usb_enabled(const store::Settings& settings);

class DesktopWatch {
public:
    /// The clipboard watch follows the stored setting from the start, as the settings page shows it.
    explicit DesktopWatch(const DesktopWatchParts& parts);

    void connect(platform::SessionSignals& session);
    void register_commands(CommandTable& table);

    void on_volume_mounted();
    void on_files_copied(const platform::CopiedFiles& copied);
    /// Stores the setting, and only then switches the watch.
    Status set_clipboard_watch(bool on);

private:
    DesktopWatchParts parts_;
    std::atomic<bool> watching_clipboard_ = false;
    Connection mount_listening_;
    Connection copy_listening_;
};

}  // namespace tavik::folder_lock
