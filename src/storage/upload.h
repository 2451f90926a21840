#pragma once

#include "storage/bucket.h"

namespace tavik::storage {

/// Why a file of that name must not leave the machine. Only the text is looked at.
std::optional<std::string_view> refuse_sensitive_upload(std::string_view path);

struct UploadOutcome {
    std::string key;
    /// As answers name it: in one request, or in parts.
    std::string_view mode;
    uint64_t size = 0;
};

/// Streams the file, so memory does not grow with its size.
Result<UploadOutcome> s3_upload_file(const Bucket& bucket, std::string_view key, const std::string& local_path);

}  // namespace tavik::storage
