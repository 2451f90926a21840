#pragma once

#include "forges/properties.h"

namespace tavik::forges::gitlab {

using Names = std::vector<std::string_view>;

/// `credential_name` and `base_url`, then the tool's own properties.
Json account_schema(gate::SchemaEntries own = {}, Names required = {});
/// The same with `project`.
Json project_schema(gate::SchemaEntries own = {}, Names required = {});
/// A project's list: the filters, then `per_page` and `page`.
Json list_schema(gate::SchemaEntries filters = {});

}  // namespace tavik::forges::gitlab
