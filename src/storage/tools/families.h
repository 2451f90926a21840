#pragma once

#include "gate/schema.h"
#include "storage/tools/tools.h"

namespace tavik::storage {

std::vector<gate::Builtin> listing_tools(const StorageTools& tools);
std::vector<gate::Builtin> upload_tools(const StorageTools& tools);
std::vector<gate::Builtin> object_tools(const StorageTools& tools);
std::vector<gate::Builtin> cos_tools(const StorageTools& tools);

/// `credential_name`, which is required, and `bucket`, followed by the tool's own properties.
Json bucket_schema(const gate::SchemaEntries& own, const std::vector<std::string_view>& required = {});

/// "endpoint/bucket/key", for the audit row; not always the URL that was called.
std::string readable_address(const Bucket& bucket, std::string_view key);

}  // namespace tavik::storage
