#pragma once

#include "forges/hosting/platform.h"
#include "forges/properties.h"

namespace tavik::forges::hosting {

using gate::SchemaEntries;
using Names = std::vector<std::string_view>;

inline constexpr std::string_view repo_in_short = "owner/repo 格式";
inline constexpr std::string_view repo_in_full = "仓库 full_name（owner/repo 格式）";
inline constexpr std::string_view listed_repo = "仓库 full_name（owner/repo）";

/// `credential_name`, the tool's own properties, then `platform` unless the tool has placed it.
Json multi_platform_schema(SchemaEntries own = {}, Names required = {});
/// For a tool of one platform.
Json platform_schema(Platform platform, SchemaEntries own, Names required);

Json platform_property();
/// `repo`, `per_page` and `page`.
SchemaEntries list_ref_properties();
/// This has no description unless one is given.
Json direction_property(std::string_view description = {});
Json state_property();

}  // namespace tavik::forges::hosting
