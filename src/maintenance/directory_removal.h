#pragma once

#include <stop_token>

#include "base/files.h"

namespace tavik::maintenance {

/// Removes a tree that another process may still be writing to, trying for a second and a half.
Status remove_dir_all_with_retries(const fs::path& path, std::stop_token stop = {});

}  // namespace tavik::maintenance
