/*
 * Turns two session signals into action on the mounted folders. A volume mount, when the stored
 * setting allows it, locks them through `auto_lock` and is then told in a notice, an event and the
 * log. A file copy is matched against the mount points: a match goes to the audit channel first,
 * and one notice and one event then sum up the whole copy. The clipboard switch lives in the
 * stored setting, the atomic flag and the platform clipboard, and `set_clipboard_watch` changes
 * them in that order.
 */
#include "folder_lock/desktop_watch.h"

#include "base/log.h"
#include "base/text.h"
#include "folder_lock/commands.h"
#include "folder_lock/settings.h"

namespace tavik::folder_lock {
namespace {

constexpr Logger logger{"tavik_lib::services::session_lock"};

struct CopiedFile {
    std::string folder_id;
    std::string name;
};

/// Where the path lies inside the folder, from its leading "/"; none when it lies elsewhere. Paths are compared as
/// the file system names them: case counts, and the root is a whole component.
std::optional<std::string> inside(const fs::path& file, const fs::path& root) {
    auto prefix = root.lexically_normal().native();
    if (!prefix.ends_with('/')) prefix += '/';
    const auto& text = file.native();
    if (!text.starts_with(prefix)) return std::nullopt;
    // The slash that ends the prefix is kept as the start of the result. With root `/m/docs` the
    // prefix `/m/docs/` has 8 characters, so `/m/docs/a/b.txt` is cut at 7 and gives `/a/b.txt`;
    // `/m/docs2/a` doesn't match at all.
    return text.substr(prefix.size() - 1);
}

}  // namespace

bool lock_on_usb_enabled(const store::Settings& settings) {
    return switched_on(settings, "folder_lock.lock_on_usb");
}

DesktopWatch::DesktopWatch(const DesktopWatchParts& parts) : parts_(parts) {
    watching_clipboard_ = switched_on(parts_.settings, "folder_lock.clipboard_watch");
    parts_.clipboard.watch_files(watching_clipboard_);
}

void DesktopWatch::connect(platform::SessionSignals& session) {
    mount_listening_ = session.volume_mounted.connect([this] { on_volume_mounted(); });
    copy_listening_ =
        session.files_copied.connect([this](const platform::CopiedFiles& copied) { on_files_copied(copied); });
}

void DesktopWatch::register_commands(CommandTable& table) {
    table.sync("folder_lock_set_clipboard_watch", {"enabled"}, [this](bool on) { return set_clipboard_watch(on); });
}

void DesktopWatch::on_volume_mounted() {
    if (!lock_on_usb_enabled(parts_.settings)) return;
    // Only what was really locked is reported: a drive that comes in while nothing could be locked
    // causes no notice, event or log line.
    const auto locked = parts_.auto_lock.lock_all();
    if (locked.empty()) return;
    std::vector<std::string> names;
    for (const auto& folder : locked) names.push_back(folder.display_name);
    const std::string text = "检测到可移动设备，已锁定加密文件夹";
    parts_.notices.push({.text = text,
                         .sub = join(names, "、"),
                         .lock_text = fmt::format("{}（{} 个）", text, names.size()),
                         .route = "/folder-lock",
                         .icon = desktop::NoticeIcon::Lock});
    parts_.events.emit(std::string(refresh_event));
    logger.info("可移动卷插入，已锁定 {} 个加密文件夹", names.size());
}

void DesktopWatch::on_files_copied(const platform::CopiedFiles& copied) {
    if (!watching_clipboard_) return;
    const auto folders = parts_.service.mounted_folders();
    if (folders.empty()) return;
    // Stays empty when the clipboard names no owner or its image path can't be read. The copy is
    // recorded all the same; the notice then leaves the program out.
    std::string exe;
    if (copied.owner_pid) {
        const auto owner = process_image_path(static_cast<pid_t>(*copied.owner_pid));
        if (owner) exe = owner->image_path;
    }

    std::vector<CopiedFile> matches;
    for (const auto& path : copied.paths) {
        const auto file = path.lexically_normal();
        for (const auto& folder : folders) {
            const auto relative = inside(file, folder.mount_point);
            if (!relative) continue;
            const auto name = file.filename().native();
            parts_.channel.send(AccessEvent{folder.id, exe, *relative, 0, AccessKind::Clipboard});
            // A path that ends in a slash, such as `/m/docs/`, has no file name, so the whole path
            // is shown instead.
            matches.push_back({folder.id, name.empty() ? file.native() : name});
            // The first folder that holds the path takes it, so a copied path gives at most one
            // audit event and counts once.
            break;
        }
    }
    if (matches.empty()) return;

    // One match shows its name alone; three that start with `a.txt` show `a.txt 等 3 个文件`. Index 0
    // exists because an empty list has returned above.
    const auto files =
        matches.size() == 1 ? matches[0].name : fmt::format("{} 等 {} 个文件", matches[0].name, matches.size());
    const auto program = fs::path(exe).filename().native();
    parts_.notices.push({.text = fmt::format("{}复制了加密文件：{}", program.empty() ? "" : program + " ", files),
                         .sub = "粘贴出去的副本是明文",
                         .lock_text = "有程序复制了加密文件，粘贴出去的副本是明文",
                         .route = "/audit",
                         .key = "clipboard-copy",
                         .level = desktop::NoticeLevel::Warn,
                         .icon = desktop::NoticeIcon::Warn});
    auto names = Json::array();
    for (const auto& match : matches) names.push_back(match.name);
    parts_.events.emit(std::string(clipboard_copy_event),
                       Json{{"files", names}, {"count", matches.size()}, {"exe", exe}});
    logger.warn("剪贴板复制了 {} 个加密文件夹内的文件（来源: {}）", matches.size(), exe.empty() ? "未知" : exe);
}

Status DesktopWatch::set_clipboard_watch(bool on) {
    // If storing fails, the flag and the clipboard stay as they were and still agree with the
    // stored value.
    TRY(set_switch(parts_.settings, "folder_lock.clipboard_watch", on));
    watching_clipboard_ = on;
    parts_.clipboard.watch_files(on);
    return {};
}

}  // namespace tavik::folder_lock
