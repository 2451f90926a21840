#pragma once

#include <span>
#include <string>

#include "sentry/records.h"

namespace tavik::sentry {

std::string normalize_watch_path(std::string_view path);

/// The last component, or the whole path when it has none.
std::string derive_dir_label(std::string_view path);

/// Refuses a normalised path that is, lies in or holds a watched directory: its files would be counted twice.
Status check_watch_overlap(std::span<const WatchedDir> watched, std::string_view candidate);

}  // namespace tavik::sentry
