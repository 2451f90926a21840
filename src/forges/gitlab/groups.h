#pragma once

#include "forges/gitlab/api.h"

// These tools lack the rules that `gitlab_tools` gives to all of them, so only that function may call these.
namespace tavik::forges::gitlab {

std::vector<Builtin> project_tools(const Forges& forges);
std::vector<Builtin> administration_tools(const Forges& forges);
std::vector<Builtin> history_tools(const Forges& forges);
std::vector<Builtin> file_tools(const Forges& forges);
std::vector<Builtin> issue_tools(const Forges& forges);
std::vector<Builtin> merge_request_tools(const Forges& forges);
std::vector<Builtin> release_tools(const Forges& forges);

}  // namespace tavik::forges::gitlab
