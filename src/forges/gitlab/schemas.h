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

/// An integer from 1 up.
Json ordinal_property(std::string_view description);
Json per_page_property();
Json page_property();

}  // namespace tavik::forges::gitlab
