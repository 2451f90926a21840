/*
 * Declares the functions that build the hosting tools group by group; on_any_platform and
 * platform_check keep a reference to the frame, so it must outlive the tools built with them.
 */
#pragma once

#include "forges/hosting/api.h"

namespace tavik::forges::hosting {

std::vector<Builtin> repository_tools(const Hosting& frame);
std::vector<Builtin> administration_tools(const Hosting& frame);
std::vector<Builtin> history_tools(const Hosting& frame);
std::vector<Builtin> file_tools(const Hosting& frame);
std::vector<Builtin> issue_tools(const Hosting& frame);
std::vector<Builtin> pull_request_tools(const Hosting& frame);
std::vector<Builtin> release_tools(const Hosting& frame);

}  // namespace tavik::forges::hosting
