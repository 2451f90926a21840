#pragma once

#include "store/database.h"

// The migration steps that look at what they find.
namespace tavik::store {

Status rename_visible_credentials_column(Database& db);
Status purge_soft_deleted_credentials(Database& db);
Status migrate_tool_names_v34(Database& db);
Status migrate_llm_base_url_v36(Database& db);
Status migrate_inbox_case_v37(Database& db);

}  // namespace tavik::store
