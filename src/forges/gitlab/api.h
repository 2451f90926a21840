#pragma once

#include "forges/api_path.h"
#include "forges/paging.h"
#include "forges/rest_client.h"

// What all GitLab tools share: finding the instance and the project, and reading a page.
namespace tavik::forges::gitlab {

using gate::Builtin;
using gate::ExecContext;
using gate::ToolOutput;

struct AccountArgs {
    std::string credential_name;
    /// Overrides the credential's instance.
    std::optional<std::string> base_url;
};
TAVIK_RECORD(AccountArgs, credential_name, base_url)

struct ProjectArgs : AccountArgs {
    std::string project;
};
TAVIK_RECORD(ProjectArgs, credential_name, base_url, project)

struct ListRefArgs : ProjectArgs {
    std::optional<uint32_t> per_page;
    std::optional<uint32_t> page;
};
TAVIK_RECORD(ListRefArgs, credential_name, base_url, project, per_page, page)

/// A client whose paths start at the instance's API root.
Result<RestClient> open_account(const Forges& forges, ExecContext& call, const AccountArgs& args);
/// A client whose paths start at the project; the empty path is the project itself.
Result<RestClient> open_project(const Forges& forges, ExecContext& call, const ProjectArgs& args);

/// Why the user must be asked, if the call would take the token to another origin than its own.
std::optional<std::string> foreign_instance_warning(const Forges& forges, const ExecContext& call, const Json& args);

/// The `prepare` of every GitLab tool: a credential that `credential_check` refuses, or that is no GitLab token, can't
/// serve the call whatever the person answers.
std::function<Status(gate::ExecContext&, Json&)> gitlab_credential_check(const Forges& forges);

/// What a group or a project may be called.
bool is_path_name(std::string_view name);

Result<Page> get_page(RestClient& client, std::string path);

/// The whole work of a tool that lists what is at `path` below a project.
Result<ToolOutput> list_project_page(const Forges& forges, ExecContext& call, const ListRefArgs& args, std::string path,
                                     std::initializer_list<QueryParam> filters, const Listing& listing);

}  // namespace tavik::forges::gitlab
