#pragma once

#include "base/record.h"
#include "store/settings.h"

// The folder-lock settings of the settings page. A switch is on only when stored exactly "true".
namespace tavik::folder_lock {

inline constexpr uint32_t default_idle_lock_minutes = 15;
inline constexpr uint32_t longest_idle_lock_minutes = 1440;

struct FolderLockSettings {
    bool lock_on_usb = false;
    bool auto_mount = false;
    uint32_t idle_lock_minutes = default_idle_lock_minutes;
    bool access_audit = false;
    bool clipboard_watch = false;
    bool canary = false;
};
TAVIK_CAMEL_RECORD(FolderLockSettings, lock_on_usb, auto_mount, idle_lock_minutes, access_audit, clipboard_watch,
                   canary)

/// A read that fails counts as off, so that a switch can't fall open.
bool switched_on(const store::Settings& settings, std::string_view key);
FolderLockSettings read_folder_lock_settings(const store::Settings& settings);
/// Absent or unreadable: 15; above 1440: 1440; 0 switches the idle lock off.
uint32_t idle_lock_minutes(const store::Settings& settings);
Status set_switch(store::Settings& settings, std::string_view key, bool on);
Status set_idle_lock_minutes(store::Settings& settings, uint32_t minutes);

}  // namespace tavik::folder_lock
