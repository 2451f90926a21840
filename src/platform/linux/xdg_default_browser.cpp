/*
 * Makes the program a browser that a Linux desktop can offer and choose, through two files: a
 * desktop entry in the data folder and the user's mimeapps.list in the config folder. The mimeapps
 * functions only turn one text into another; rewrite_mimeapps does the reading, the copy and the
 * writing around them. Registering writes the entry before the list names it, and unregistering
 * clears the list before the entry goes, so a failure halfway leaves an entry without associations
 * rather than the reverse. Asking for the status can write too, when the entry names another
 * program path.
 */
#include "platform/linux/xdg_default_browser.h"

#include <sys/stat.h>

#include "base/log.h"
#include "base/process.h"
#include "base/product.h"
#include "base/text.h"
#include "platform/linux/autostart_entry.h"
#include "platform/linux/glib_handles.h"
#include "platform/linux/terminal_signals.h"

namespace tavik::platform {
namespace {

using KeyFile = Owned<GKeyFile, g_key_file_unref>;

constexpr Logger logger{"tavik_lib::services::vault::default_browser"};
// Both the entry's file name under applications and the id written into mimeapps.list, so the two
// can't differ.
constexpr std::string_view entry_id = "com.brontex.tavik-browser.desktop";
constexpr const char* entry_group = G_KEY_FILE_DESKTOP_GROUP;
constexpr const char* defaults_group = "Default Applications";
constexpr const char* added_group = "Added Associations";
constexpr std::string_view display_name = "Tavik 塔维";
constexpr std::string_view description = "Tavik 内置浏览器：按环境隔离 Cookie 与登录，凭据一键填充";
// For the desktop entry, and for a list that doesn't exist yet.
constexpr mode_t shared_file_mode = 0644;

/// The panels in which desktops choose their default applications, the first that is installed.
struct SettingsPanel {
    std::string_view program;
    std::vector<std::string> args;
};
const std::vector<SettingsPanel>& settings_panels() {
    static const std::vector<SettingsPanel> panels = {
        {"gnome-control-center", {"default-apps"}}, {"systemsettings", {"kcm_componentchooser"}},
        {"kcmshell5", {"componentchooser"}},        {"xfce4-mime-settings", {}},
        {"lxqt-config-file-associations", {}},
    };
    return panels;
}

// The page type is claimed with the link types, but status() looks only at the link types: another
// program may open pages while this one still counts as the default.
std::vector<std::string_view> claimed_types() {
    std::vector<std::string_view> types(std::begin(browser_link_types), std::end(browser_link_types));
    types.push_back(browser_page_type);
    return types;
}

// Empty text skips the load and gives an empty key file, so a missing list is handled like one
// without groups. The flags keep the comments and translations, which would otherwise be lost when
// the text is written back.
Result<KeyFile> parse_key_file(std::string_view text) {
    KeyFile file(g_key_file_new());
    ErrorSlot error;
    const auto flags = GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);
    if (!text.empty() && !g_key_file_load_from_data(file.get(), text.data(), text.size(), flags, error.out())) {
        return invalid_input("{}", error.message());
    }
    return file;
}

std::string key_file_text(const KeyFile& file) {
    return Text(g_key_file_to_data(file.get(), nullptr, nullptr)).get();
}

/// The entries of a list value (`a.desktop;b.desktop;`), without empty ones.
std::vector<std::string> list_of(const KeyFile& file, const char* group, std::string_view type) {
    // Null for a missing group or key, which then reads as an empty list.
    const Text value(g_key_file_get_string(file.get(), group, std::string(type).c_str(), nullptr));
    std::vector<std::string> entries;
    if (!value) return entries;
    for (const auto entry : split(value.get(), ";")) {
        if (!trim(entry).empty()) entries.emplace_back(trim(entry));
    }
    return entries;
}

// An empty list removes the key instead of leaving it with no value. Otherwise each entry ends in
// a semicolon: a.desktop and b.desktop become "a.desktop;b.desktop;".
void set_list(const KeyFile& file, const char* group, std::string_view type, const std::vector<std::string>& entries) {
    const auto key = std::string(type);
    if (entries.empty()) {
        g_key_file_remove_key(file.get(), group, key.c_str(), nullptr);
        return;
    }
    g_key_file_set_string(file.get(), group, key.c_str(), (join(entries, ";") + ";").c_str());
}

std::vector<std::string> without(std::vector<std::string> entries, std::string_view id) {
    std::erase(entries, std::string(id));
    return entries;
}

// The mask drops the file type and keeps the permission bits: 0100600 gives 0600. When stat fails,
// as for a file not there yet, the answer is 0644.
mode_t mode_of(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return shared_file_mode;
    return info.st_mode & 07777;
}

/// A file that isn't ours is replaced only with a copy of it beside it, written and read back whole first, with no
/// more rights than the file has.
Status keep_copy(const fs::path& file, std::string_view text) {
    // One copy, overwritten at each change: it holds the text from just before the latest one.
    const auto copy = fs::path(file.native() + ".bak");
    TRY(write_file_atomically(copy, text, mode_of(file)));
    const auto reread = TRY(read_file(copy));
    if (reread != text) return io_error("{} 的备份读回来和原文件不一样", file);
    return {};
}

// A missing file is empty text, not an error; a file that is there but can't be read still fails.
Result<std::string> read_if_present(const fs::path& file) {
    if (!path_exists(file)) return std::string();
    return read_file(file, 1 << 20);
}

Status rewrite_mimeapps(const fs::path& listed, const std::function<Result<std::string>(std::string_view)>& change) {
    // Kept as a link into a folder of the user's own, the list is changed where it lies, and stays linked.
    std::error_code missing;
    const bool linked = fs::is_symlink(fs::symlink_status(listed, missing));
    std::error_code failed;
    // A link whose target is gone makes canonical fail, and nothing is written.
    const auto file = linked ? fs::canonical(listed, failed) : listed;
    if (failed) return io_error("{} 指向的文件找不到：{}", listed, failed.message());
    const auto text = TRY(read_if_present(file));
    const auto changed = TRY_OR(change(text), invalid_input("{} 读不懂，没有改它：{}", file, error.text));
    // Leaves before the copy is made, so a call that changes nothing doesn't overwrite the earlier
    // one.
    if (changed == text) return {};
    TRY(create_private_folders(file.parent_path()));
    if (!text.empty()) TRY(keep_copy(file, text));
    return write_file_atomically(file, changed, mode_of(file));
}

}  // namespace

// The default becomes this id alone. Among the added associations it moves to the front and the
// others keep their order: "b.desktop;" becomes the id, then b.desktop. Taking it out first
// prevents a duplicate when this runs again.
Result<std::string> mimeapps_with_default(std::string_view text, std::string_view desktop_id) {
    const auto file = TRY(parse_key_file(text));
    for (const auto type : claimed_types()) {
        set_list(file, defaults_group, type, {std::string(desktop_id)});
        auto added = without(list_of(file, added_group, type), desktop_id);
        added.insert(added.begin(), std::string(desktop_id));
        set_list(file, added_group, type, added);
    }
    return key_file_text(file);
}

// Takes the id out wherever it is listed and puts no earlier default back: a type whose only entry
// was this id loses its key.
Result<std::string> mimeapps_without(std::string_view text, std::string_view desktop_id) {
    const auto file = TRY(parse_key_file(text));
    for (const char* group : {defaults_group, added_group, "Removed Associations"}) {
        gsize count = 0;
        // A copy of the key names, so set_list may remove keys during the loop. Null when the
        // group is missing.
        const Owned<gchar*, g_strfreev> keys(g_key_file_get_keys(file.get(), group, &count, nullptr));
        for (gsize i = 0; keys && i < count; ++i) {
            const std::string_view type = keys.get()[i];
            const auto entries = list_of(file, group, type);
            const auto kept = without(entries, desktop_id);
            // Lists that never held the id are not set again.
            if (kept.size() != entries.size()) set_list(file, group, type, kept);
        }
    }
    return key_file_text(file);
}

// The first entry counts. Text that can't be parsed gives none, just like a type without a
// default.
std::optional<std::string> mimeapps_default(std::string_view text, std::string_view type) {
    const auto file = parse_key_file(text);
    if (!file) return std::nullopt;
    const auto entries = list_of(*file, defaults_group, type);
    if (entries.empty()) return std::nullopt;
    return entries.front();
}

XdgDefaultBrowser::XdgDefaultBrowser(const fs::path& data_folder, const fs::path& config_folder)
    : entry_(data_folder / "applications" / entry_id), mimeapps_(config_folder / "mimeapps.list") {}

std::string_view XdgDefaultBrowser::desktop_id() {
    return entry_id;
}

// Starts from an empty key file, so anything added to the entry by hand is lost, also when
// status() refreshes it. The MimeType value must contain every one of browser_link_types, or
// status() won't find the program registered.
Status XdgDefaultBrowser::write_entry(const std::string& program) {
    if (!is_utf8(program)) return io_error("程序路径不是 UTF-8");
    const KeyFile entry(g_key_file_new());
    const auto set = [&](const char* key, std::string_view value) {
        g_key_file_set_string(entry.get(), entry_group, key, std::string(value).c_str());
    };
    set("Type", "Application");
    set("Name", display_name);
    set("GenericName", "网页浏览器");
    set("Comment", description);
    // %U: the links or pages, each its own argument, which the program opens as tabs.
    set("Exec", quoted_for_exec(program) + " %U");
    set("Icon", product_identifier);
    set("Terminal", "false");
    set("Categories", "Network;WebBrowser;");
    set("MimeType", "x-scheme-handler/http;x-scheme-handler/https;text/html;");
    set("StartupWMClass", product_identifier);
    TRY(create_private_folders(entry_.parent_path()));
    return write_file_atomically(entry_, key_file_text(entry), shared_file_mode);
}

// Returns no error: an entry that is missing, empty or unreadable gives the default state, and an
// unreadable list counts as empty.
Result<BrowserRegistrationState> XdgDefaultBrowser::status(const std::string& program) {
    const auto text = read_if_present(entry_);
    if (!text || text->empty()) return BrowserRegistrationState();
    const auto entry = parse_key_file(*text);
    if (!entry) return BrowserRegistrationState();
    const Text exec(g_key_file_get_string(entry->get(), entry_group, "Exec", nullptr));
    const auto types = list_of(*entry, entry_group, "MimeType");
    BrowserRegistrationState state;
    state.registered = std::ranges::all_of(
        browser_link_types, [&](std::string_view type) { return std::ranges::find(types, type) != types.end(); });
    if (!state.registered) return state;
    // The program moved: the entry follows it.
    if (!exec || std::string_view(exec.get()) != quoted_for_exec(program) + " %U") {
        // A failed rewrite is only logged, and the state still says registered.
        if (auto rewritten = write_entry(program); !rewritten) {
            logger.warn("[default-browser] 刷新注册路径失败: {}", rewritten.error().text);
        }
    }
    const auto defaults = read_if_present(mimeapps_).value_or("");
    // Every link type must lead to this entry: with http here and https at another browser, the
    // answer is false.
    state.is_default = std::ranges::all_of(browser_link_types, [&](std::string_view type) {
        return mimeapps_default(defaults, type) == std::string(entry_id);
    });
    return state;
}

Status XdgDefaultBrowser::register_program(const std::string& program) {
    TRY_OR(write_entry(program), io_error("写桌面文件失败：{}", error.text));
    return rewrite_mimeapps(mimeapps_, [](std::string_view text) { return mimeapps_with_default(text, entry_id); });
}

Status XdgDefaultBrowser::unregister() {
    TRY_OR(rewrite_mimeapps(mimeapps_, [](std::string_view text) { return mimeapps_without(text, entry_id); }),
           io_error("清理默认应用设置失败：{}", error.text));
    std::error_code failed;
    // Removing a file that isn't there sets no error, so unregistering twice succeeds.
    fs::remove(entry_, failed);
    if (failed) return io_error("清理桌面文件失败：{}", failed.message());
    return {};
}

Status XdgDefaultBrowser::open_settings() {
    for (const auto& panel : settings_panels()) {
        const auto program = find_program(panel.program);
        if (!program) continue;
        std::vector<std::string> argv{program->native()};
        argv.insert(argv.end(), panel.args.begin(), panel.args.end());
        std::vector<char*> pointers;
        // Taken only once argv is complete, since growing it could move the strings. The null
        // after them ends the array for the spawn.
        for (auto& arg : argv) pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        ErrorSlot error;
        // Not waited for: the panel lives on its own, like any program the desktop starts.
        const auto flags = GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
        const TerminalSignalsLetThrough started_for_the_person;
        // The first installed panel decides: if it fails to start, no later one is tried. Without
        // G_SPAWN_DO_NOT_REAP_CHILD, GLib sees to the child's end itself.
        if (!g_spawn_async(nullptr, pointers.data(), nullptr, flags, nullptr, nullptr, nullptr, error.out())) {
            return custom_error("打开系统设置失败：{}", error.message());
        }
        return {};
    }
    return custom_error(
        "打开系统设置失败：这个桌面没有默认应用的设置面板，可以在终端里运行 xdg-settings set "
        "default-web-browser {}",
        entry_id);
}

}  // namespace tavik::platform
