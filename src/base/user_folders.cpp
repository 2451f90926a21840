#include "base/user_folders.h"

#include <cstdlib>

#include "base/product.h"

namespace tavik {

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return value;
}

Result<UserFolders> UserFolders::from_environment() {
    const auto home = environment_variable("HOME");
    if (!home || !home->starts_with('/')) return not_found("无法确定用户主目录（HOME 未设置或不是绝对路径）");

    auto folders = under(*home);
    const auto override_from = [](const char* variable, fs::path& folder) {
        // The XDG rules have relative paths ignored.
        if (const auto value = environment_variable(variable); value && value->starts_with('/')) folder = *value;
    };
    override_from("XDG_CONFIG_HOME", folders.config);
    override_from("XDG_DATA_HOME", folders.data);
    override_from("XDG_STATE_HOME", folders.state);
    override_from("XDG_CACHE_HOME", folders.cache);
    return folders;
}

UserFolders UserFolders::under(const fs::path& home) {
    return {home, home / ".config", home / ".local/share", home / ".local/state", home / ".cache"};
}

fs::path UserFolders::app_data() const {
    return data / product_identifier;
}

fs::path UserFolders::app_logs() const {
    return app_data() / "logs";
}

fs::path UserFolders::app_home() const {
    return home / fmt::format(".{}", product_identifier);
}

}  // namespace tavik
