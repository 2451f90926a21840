#pragma once

#include "git/tools.h"
#include "workspaces/remote.h"
#include "workspaces/working_copy.h"
#include "workspaces/workspace_rows.h"

namespace tavik::workspaces {

/// What the workspaces are built on: what git's own tools are. It must outlive them.
using WorkspaceNeeds = git::GitTools;

/// A workspace opened for git work.
struct OpenWorkspace {
    WorkspaceRow row;
    WorkingCopy copy;
};

/// The registered working copies, for the page and for agents alike.
class Workspaces {
public:
    explicit Workspaces(WorkspaceNeeds needs) : needs_(needs) {}

    Result<std::vector<WorkspaceInfo>> list() const;
    Result<WorkspaceInfo> register_workspace(const WorkspaceRegisterInput& input) const;
    /// Creates the folder if need be; answers its resolved path.
    Result<std::string> init(std::string_view path) const;
    Result<bool> unregister(std::string_view id) const;
    Result<std::vector<ScannedRepository>> scan_roots(const std::vector<std::string>& roots,
                                                      std::stop_token stop) const;
    /// No name, or an empty one, clears the default.
    Status set_default_credential(std::string_view id, const std::optional<std::string>& credential_name) const;

    /// Notes the use.
    Result<OpenWorkspace> open(std::string_view id, std::stop_token stop) const;
    /// By id or by name, as an agent names it.
    Result<OpenWorkspace> open_named(std::string_view key, std::stop_token stop) const;

    /// The given name, else the workspace's default credential for an HTTPS remote, else none: git's own settings
    /// then apply.
    std::optional<std::string> credential_for(const WorkspaceRow& row, const std::optional<std::string>& given,
                                              std::string_view url) const;

    /// For the page, which acts for the user: the credential's own list of capabilities still applies.
    Result<WorkspacePushResult> push_targets(const WorkspacePushInput& input, std::stop_token stop) const;

    const WorkspaceNeeds& needs() const { return needs_; }

private:
    Result<WorkspaceInfo> info_of(WorkspaceRow row) const;
    Result<OpenWorkspace> opened(WorkspaceRow row, std::stop_token stop) const;
    PushTargetResult push_target(const OpenWorkspace& workspace, const std::string& branch,
                                 const PushTarget& target) const;

    WorkspaceNeeds needs_;
};

}  // namespace tavik::workspaces
