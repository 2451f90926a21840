#pragma once

#include "base/record.h"
#include "base/user_folders.h"

namespace tavik::store {
class Settings;
}

namespace tavik::mcp {

struct HookStatus {
    bool script_installed = false;
    std::string script_path;
    bool claude_user_registered = false;
    bool guard_installed = false;
    std::string guard_path;
    bool guard_registered = false;
};
TAVIK_RECORD(HookStatus, script_installed, script_path, claude_user_registered, guard_installed, guard_path,
             guard_registered)

/// Two scripts that Claude Code runs around each shell command: one fills in credentials, the other masks them in
/// the output. Installing them is the user's consent that plaintext may leave the program.
class SecretsHooks {
public:
    SecretsHooks(UserFolders folders, store::Settings& settings) : folders_(std::move(folders)), settings_(settings) {}

    HookStatus status() const;
    Result<HookStatus> install();
    /// The script files stay.
    Result<HookStatus> uninstall();

    bool local_resolve_enabled() const;
    /// On the first start, takes over the consent that a hook registered earlier stands for.
    void init_local_resolve_default();

private:
    Status set_local_resolve_enabled(bool enabled);
    fs::path hooks_folder() const { return folders_.app_home() / "hooks"; }
    /// The user's settings of Claude Code, the one file of its own from which it runs hooks for every project.
    fs::path settings_path() const { return folders_.home / ".claude/settings.json"; }

    const UserFolders folders_;
    store::Settings& settings_;
};

}  // namespace tavik::mcp
