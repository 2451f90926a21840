#include "folder_lock/settings.h"

#include <charconv>

namespace tavik::folder_lock {
bool switched_on(const store::Settings& settings, std::string_view key) {
    return settings.get_or(key, "") == "true";
}

FolderLockSettings read_folder_lock_settings(const store::Settings& settings) {
    return {switched_on(settings, "folder_lock.lock_on_usb"),
            switched_on(settings, "folder_lock.auto_mount"),
            idle_lock_minutes(settings),
            switched_on(settings, "folder_lock.access_audit"),
            switched_on(settings, "folder_lock.clipboard_watch"),
            switched_on(settings, "folder_lock.canary")};
}

uint32_t idle_lock_minutes(const store::Settings& settings) {
    const auto text = settings.get_or("folder_lock.idle_lock_minutes", "");
    uint32_t minutes = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), minutes);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return default_idle_lock_minutes;
    return std::min(minutes, longest_idle_lock_minutes);
}

Status set_switch(store::Settings& settings, std::string_view key, bool on) {
    return settings.set(key, on ? "true" : "false");
}

Status set_idle_lock_minutes(store::Settings& settings, uint32_t minutes) {
    return settings.set("folder_lock.idle_lock_minutes", std::to_string(std::min(minutes, longest_idle_lock_minutes)));
}

}  // namespace tavik::folder_lock
