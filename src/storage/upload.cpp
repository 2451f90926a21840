/*
 * Sends one local file to a bucket after refusing paths that look like keys or credentials.
 * s3_upload_file checks the object key, resolves and opens the file, and picks the route by size:
 * a single PUT with retries, or a multipart upload that is created, filled part by part and
 * completed. Both routes build their data requests with put_request, which hashes the bytes before
 * they are signed. A multipart upload that fails before its completion request is aborted.
 */
#include "storage/upload.h"

#include <fcntl.h>

#include <algorithm>

#include "base/encoding.h"
#include "base/scope_exit.h"
#include "base/text.h"
#include "crypto/digest.h"

namespace tavik::storage {
namespace {

// 64 MiB; a file of exactly this size still goes as a single PUT.
constexpr uint64_t single_request_limit = 64 << 20;
// 16 MiB. With the limit of 10,000 parts, the largest file accepted is 167,772,160,000 bytes, so
// lowering this value also lowers that maximum.
constexpr uint64_t part_size = 16 << 20;
constexpr uint64_t part_limit = 10'000;
constexpr int put_attempts = 3;
constexpr size_t hash_buffer_size = 256 << 10;
constexpr Duration hurried_abort_timeout = 3s;

constexpr std::string_view key_file_endings[] = {".pem",      ".key", ".crt", ".cer", ".p12", ".pfx",
                                                 ".keystore", ".jks", ".asc", ".gpg", ".pgp"};
constexpr std::string_view credential_file_names[] = {"id_rsa", "id_dsa",  "id_ecdsa", "id_ed25519",  ".env",
                                                      ".netrc", ".pgpass", ".npmrc",   "credentials", "rclone.conf"};
constexpr std::string_view credential_folders[] = {".ssh", ".gnupg", ".aws"};

// Tests path but names given in the message, so the caller sees the path they passed even when the
// resolved one is at fault.
Status require_harmless(std::string_view path, std::string_view given) {
    if (const auto reason = refuse_sensitive_upload(path))
        return dangerous_operation("拒绝上传 {}：{}", given, *reason);
    return {};
}

/// The file that the path leads to, if neither of the two is sensitive.
Result<fs::path> resolve_upload_path(const std::string& given) {
    TRY(require_harmless(given, given));
    if (!is_absolute_path(given)) return invalid_input("file_local_path 必须是绝对路径，收到: {}", given);
    std::error_code error;
    const auto resolved = fs::canonical(given, error);
    if (error) return invalid_input("读取文件信息失败: {}", os_error(error).value().text);
    // Checks again after links are resolved: a harmless-looking notes.txt may be a link to
    // .ssh/id_rsa. The first check ran on the given text before the file system was touched.
    TRY(require_harmless(resolved.native(), given));
    if (!is_file(resolved)) return invalid_input("file_local_path 不是文件");
    return resolved;
}

// SigV4 signs the SHA-256 of the body, so the whole range is read once for the hash here and again
// when it is sent. Reading in 256 KiB steps keeps memory use independent of the file size, and
// advancing by count copes with short reads.
Result<ObjectRequest> put_request(const std::string& key, const net::FileRange& range) {
    ObjectRequest request{.method = "PUT", .key = key, .body = range, .timeout = transfer_timeout};
    crypto::Hasher hasher(crypto::Hash::Sha256);
    std::string buffer(hash_buffer_size, '\0');
    for (uint64_t position = 0; position < range.length;) {
        const size_t count = TRY(request.body.read_at(position, buffer));
        hasher.update({buffer.data(), count});
        position += count;
    }
    request.payload_hash = hex_encode(hasher.finish());
    return request;
}

Status s3_put_object_file(const Bucket& bucket, const std::string& key, const net::FileRange& file) {
    const auto request = TRY_OR(put_request(key, file), executor_failed("读取文件失败: {}", error.text));
    for (int attempt = 1;; ++attempt) {
        // Signs anew for each attempt, because a SigV4 signature carries its time. The request and
        // its payload hash are built once, before the loop.
        const auto ready = TRY(bucket.sign(request));
        const auto response = bucket.transport.send(ready);
        // Tested before the stop flag, so an upload that got through counts as done even if a stop
        // came in meanwhile.
        if (response && response->ok()) return {};
        if (bucket.stop.stop_requested()) return cancelled();
        // No response, 429 and the 5xx statuses are worth another try: 503 / 100 is 5. A 403 fails
        // at once.
        const bool transient = !response || response->status == 429 || response->status / 100 == 5;
        if (!transient || attempt == put_attempts) {
            if (!response) return executor_failed("S3 上传请求失败: {}", response.error().text);
            return executor_failed("S3 上传返回 {}", bucket.refusal(*response));
        }
        // Waits 2 seconds after the first attempt and 4 after the second; the third returns its
        // error above. A stop during the wait ends the call.
        if (!bucket.transport.pause(attempt * 2s, bucket.stop)) return cancelled();
    }
}

// Carries one multipart upload from creation to completion or abort. It keeps references to the
// bucket and the key, so both must outlive it, and upload_ holds the upload ID that later requests
// need.
class MultipartUpload {
public:
    MultipartUpload(const Bucket& bucket, const std::string& key) : bucket_(bucket), key_(key) {}

    Status send(const net::FileRange& file) {
        // Refused before create, so there is nothing on the server to clean up.
        if (file.length > part_limit * part_size) {
            return executor_failed("分片数超过 S3 上限 {}（请增大分片大小）", part_limit);
        }
        TRY(create());
        // Armed after create succeeded, when there is an upload ID to abort. Each early return
        // from here until the dismiss triggers the abort.
        ScopeExit abandon([this] { abort(); });
        // The file may have been emptied since its size was read.
        const auto size = TRY_OR(size_of(*file.file), executor_failed("读文件失败: {}", error.text));
        if (size == 0) return invalid_input("空文件无法分片上传");
        std::string parts;
        // Part numbers start at 1 and ascend, as S3 requires. A 70 MiB file gives five parts: four
        // of 16 MiB and a last one of 6 MiB.
        for (uint64_t offset = 0, number = 1; offset < file.length; offset += part_size, ++number) {
            const net::FileRange part{file.file, offset, std::min(part_size, file.length - offset)};
            const auto etag = TRY(send_part(number, part));
            parts += fmt::format("<Part><PartNumber>{}</PartNumber><ETag>{}</ETag></Part>", number, etag);
        }
        // A completion that seems to have failed may still be under way, so it is never aborted.
        abandon.dismiss();
        return complete(fmt::format("<CompleteMultipartUpload>{}</CompleteMultipartUpload>", parts));
    }

private:
    Status create() {
        ObjectRequest request{.method = "POST", .key = key_};
        request.query["uploads"] = "";
        const auto response = TRY(bucket_.send(request));
        if (!response.ok()) return executor_failed("CreateMultipartUpload 返回 {}", bucket_.refusal(response));
        const auto id = xml_capture_unescaped(response.body, "UploadId");
        if (!id || id->empty())
            return executor_failed("CreateMultipartUpload 响应缺 UploadId: {}",
                                   bucket_.quoter.quote(response.body, quoted_body_chars));
        // Set once a non-empty ID has arrived; the part, completion and abort requests all start
        // from these parameters.
        upload_["uploadId"] = *id;
        return {};
    }

    Result<std::string> send_part(uint64_t number, const net::FileRange& part) const {
        auto request = TRY_OR(put_request(key_, part), executor_failed("读文件失败: {}", error.text));
        // Works on a copy, so partNumber never gets into upload_ and the completion and abort
        // requests stay free of it.
        request.query = upload_;
        request.query["partNumber"] = std::to_string(number);
        const auto response = TRY(bucket_.send(request));
        if (!response.ok()) return executor_failed("UploadPart {} 返回 {}", number, bucket_.refusal(response, 200));
        // The completion request must list each part's ETag, so a part without one can't be used
        // even though its status was good.
        const auto etag = printable_header(response, "etag");
        if (!etag) return executor_failed("UploadPart {} 响应缺 ETag", number);
        return *etag;
    }

    Status complete(const std::string& body) const {
        const auto response = TRY(bucket_.send({.method = "POST",
                                                .key = key_,
                                                .query = upload_,
                                                .body = body,
                                                .payload_hash = crypto::sha256_hex(body),
                                                .timeout = assembly_timeout}));
        // S3 can answer a completion with status 200 and an error in the body, so the response is
        // judged by reports_failure rather than by ok() alone.
        if (!reports_failure(response)) return {};
        return executor_failed("CompleteMultipartUpload 返回 {}", bucket_.refusal(response));
    }

    /// Parts that stay behind are billed, so even a call that was stopped tries this, briefly.
    void abort() const {
        auto request = bucket_.sign({.method = "DELETE", .key = key_, .query = upload_});
        if (!request) return;
        if (bucket_.stop.stop_requested()) {
            // An empty stop token replaces the one already triggered, which could otherwise end
            // the cleanup before it is sent. The 3-second limit keeps a stopped call from
            // lingering.
            request->stop = {};
            request->timeout = hurried_abort_timeout;
        }
        // The result is ignored, so the caller gets the error that led to the abort.
        std::ignore = bucket_.transport.send(*request);
    }

    const Bucket& bucket_;
    const std::string& key_;
    Parameters upload_;
};

}  // namespace

// Gives the reason for a refusal, or nothing if no rule matches. Comparison is on trimmed,
// lower-cased text, so ID_RSA is caught like id_rsa. The reasons are string literals, so the
// returned view stays valid.
std::optional<std::string_view> refuse_sensitive_upload(std::string_view path) {
    const auto lower = ascii_lower(trim(path));
    if (lower.empty()) return "路径为空";
    const auto segments = split(lower, "/");
    const auto name = segments.back();
    if (std::ranges::any_of(key_file_endings, [&](auto ending) { return name.ends_with(ending); })) {
        return "疑似密钥/证书文件（.pem/.key/.p12 等），禁止上传到对象存储";
    }
    // The prefix test adds variants such as .env.local to the exact names.
    if (is_one_of(name, credential_file_names) || name.starts_with(".env.")) {
        return "疑似凭据文件（id_rsa/.env/credentials 等），禁止上传到对象存储";
    }
    // Compares whole path segments at any depth: /home/u/.aws/config is refused for its .aws
    // folder, whatever the file is called.
    if (std::ranges::any_of(segments, [](auto segment) { return is_one_of(segment, credential_folders); })) {
        return "路径位于密钥/云凭据目录（.ssh/.aws/.gnupg），禁止上传到对象存储";
    }
    return std::nullopt;
}

Result<UploadOutcome> s3_upload_file(const Bucket& bucket, std::string_view key, const std::string& local_path) {
    const auto normal = TRY(s3_check_object_key(key));
    const auto path = TRY(resolve_upload_path(local_path));
    // The path is already resolved, so a symbolic link as its last component means it was swapped
    // since; O_NOFOLLOW then makes the open fail.
    auto opened = TRY_OR(open_file(path, O_RDONLY | O_NOFOLLOW), executor_failed("打开文件失败: {}", error.text));
    // Measured on the open descriptor, so the size belongs to the file that will be read, and
    // taken before the descriptor is moved away below.
    const auto size = TRY_OR(size_of(opened), invalid_input("读取文件信息失败: {}", error.text));
    // Ranges share the descriptor, so cutting a part doesn't reopen the file, and it closes when
    // the last range is gone.
    const net::FileRange file{std::make_shared<const UniqueFd>(std::move(opened)), 0, size};
    if (size <= single_request_limit) {
        TRY(s3_put_object_file(bucket, normal, file));
        return UploadOutcome{normal, "单次", size};
    }
    TRY(MultipartUpload(bucket, normal).send(file));
    return UploadOutcome{normal, "分片", size};
}

}  // namespace tavik::storage
