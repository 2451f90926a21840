#include "share/entry_names.h"

#include "base/file_names.h"

namespace tavik::share {

ShareResult<std::string> safe_entry_name(std::string_view name) {
    auto safe = safe_file_name(name);
    if (!safe) return share_failure(ShareError::malformed(fmt::format("分享包里有非法文件名: {}", name)));
    return std::move(*safe);
}

}  // namespace tavik::share
