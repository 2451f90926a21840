#include "maintenance/directory_removal.h"

#include "base/tasks.h"

namespace tavik::maintenance {
namespace {

constexpr int attempts = 5;
constexpr auto pause_step = 100ms;

}  // namespace

Status remove_dir_all_with_retries(const fs::path& path, std::stop_token stop) {
    if (!path_exists(path)) return {};
    std::error_code error;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        fs::remove_all(path, error);
        if (!error) return {};
        if (!sleep_for(attempt * pause_step, stop)) break;
    }
    return os_error(error);
}

}  // namespace tavik::maintenance
