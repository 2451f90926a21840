/*
 * Keeps the program's login entry in one key file, named after `product_identifier`, in the config
 * folder's `autostart`. `read` turns its keys into a `LoginItemState`, while `write` and `approve`
 * both end in `save_approved`, so each leaves the entry switched on.
 */
#include "platform/linux/autostart_entry.h"

#include "base/product.h"
#include "base/text.h"
#include "platform/linux/glib_handles.h"

namespace tavik::platform {
namespace {

using KeyFile = Owned<GKeyFile, g_key_file_unref>;

constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;
// Desktops switch an entry off with one key or the other.
constexpr const char* hidden_key = "Hidden";
constexpr const char* enabled_key = "X-GNOME-Autostart-enabled";

// Comments are kept because `approve` writes the loaded entry back to the user's file.
Result<KeyFile> load(const fs::path& file) {
    const auto text = TRY(read_file(file));
    KeyFile entry(g_key_file_new());
    ErrorSlot error;
    if (!g_key_file_load_from_data(entry.get(), text.data(), text.size(), G_KEY_FILE_KEEP_COMMENTS, error.out())) {
        return io_error("{}", error.message());
    }
    return entry;
}

// Clears one switch and sets the other, so no earlier "off" survives under either key. Removing a
// key that is absent does no harm, as the error is ignored.
Status save_approved(const KeyFile& entry, const fs::path& file) {
    g_key_file_remove_key(entry.get(), group, hidden_key, nullptr);
    g_key_file_set_boolean(entry.get(), group, enabled_key, true);
    TRY(create_private_folders(file.parent_path()));
    return write_file_atomically(file, Text(g_key_file_to_data(entry.get(), nullptr, nullptr)).get());
}

std::optional<std::string> value_of(const KeyFile& entry, const char* key) {
    const Text value(g_key_file_get_string(entry.get(), group, key, nullptr));
    return value ? std::optional<std::string>(value.get()) : std::nullopt;
}

}  // namespace

// `a$5%` comes out as `"a\$5%%"`: a bare `%` would start a field code in `Exec`.
std::string quoted_for_exec(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (contains("\"`$\\", c)) quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + '"';
}

AutostartEntry::AutostartEntry(const fs::path& config_folder)
    : file_(config_folder / "autostart" / fmt::format("{}.desktop", product_identifier)) {}

Result<LoginItemState> AutostartEntry::read() {
    // No file is an ordinary answer, the default state, and not a failure.
    if (!path_exists(file_)) return LoginItemState();
    const auto entry = TRY_OR(load(file_), io_error("打不开 {}: {}", file_, error.text));
    const auto hidden = value_of(entry, hidden_key);
    const auto enabled = value_of(entry, enabled_key);

    LoginItemState state{.command = value_of(entry, "Exec")};
    // With neither key, `approved` keeps its default. Otherwise one "off" is enough:
    // `Hidden=false` with the other key at `false` gives false. A missing key never counts as off.
    if (hidden || enabled) state.approved = hidden != "true" && enabled != "false";
    return state;
}

Status AutostartEntry::write(const std::string& program, const std::string& argument) {
    if (!is_utf8(program)) return io_error("程序路径不是 UTF-8");
    const KeyFile entry(g_key_file_new());
    g_key_file_set_string(entry.get(), group, "Type", "Application");
    g_key_file_set_string(entry.get(), group, "Name", product_name.data());
    g_key_file_set_string(entry.get(), group, "Icon", product_identifier.data());
    // Only the program is quoted; `argument` goes in as it stands.
    g_key_file_set_string(entry.get(), group, "Exec", (quoted_for_exec(program) + " " + argument).c_str());
    return save_approved(entry, file_);
}

Status AutostartEntry::approve() {
    const auto saved = load(file_).and_then([&](const KeyFile& entry) { return save_approved(entry, file_); });
    if (!saved) return io_error("无法写 {}（{}）", file_, saved.error().text);
    return {};
}

Status AutostartEntry::remove() {
    std::error_code failed;
    // A file that is already gone sets no error, so removing twice succeeds.
    fs::remove(file_, failed);
    if (failed) return os_error(failed);
    return {};
}

}  // namespace tavik::platform
