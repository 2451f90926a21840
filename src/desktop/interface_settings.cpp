#include "desktop/interface_settings.h"

namespace tavik::desktop {
namespace {

std::optional<Json> parse_entries(std::string_view text) {
    auto entries = ok(parse_json(text));
    return entries && entries->is_object() ? entries : std::nullopt;
}

}  // namespace

Json InterfaceSettings::get(std::string_view key) const {
    return member(entries(), key);
}

Json InterfaceSettings::entries() const {
    return parse_entries(read_file(file_).value_or("")).value_or(Json::object());
}

Status InterfaceSettings::set(const std::string& key, Json value) {
    std::lock_guard lock(changing_);
    auto entries = TRY(load_for_change());
    entries[key] = std::move(value);
    return save(entries);
}

Status InterfaceSettings::remove(const std::string& key) {
    std::lock_guard lock(changing_);
    auto entries = TRY(load_for_change());
    return entries.erase(key) ? save(entries) : Status();
}

Result<Json> InterfaceSettings::read() const {
    if (!path_exists(file_)) return Json::object();
    const auto text = TRY(read_file(file_));
    if (auto entries = parse_entries(text)) return std::move(*entries);
    return custom_error("{} 不是设置文件", file_.filename().string());
}

Status InterfaceSettings::remove_all(const std::vector<std::string>& keys) {
    std::lock_guard lock(changing_);
    auto entries = TRY(load_for_change());
    for (const auto& key : keys) entries.erase(key);
    return save(entries);
}

Result<Json> InterfaceSettings::load_for_change() const {
    if (!path_exists(file_)) return Json::object();
    const auto text = TRY(read_file(file_));
    if (auto entries = parse_entries(text)) return std::move(*entries);

    // The file is about to be replaced; what it held may still be worth mending by hand.
    TRY(write_file_atomically(fs::path(file_) += ".damaged", text));
    return Json::object();
}

Status InterfaceSettings::save(const Json& entries) const {
    TRY(create_private_folders(file_.parent_path()));
    return write_file_atomically(file_, dump_json_pretty(entries));
}

}  // namespace tavik::desktop
