#include "maintenance/live_tests/storage_probe.h"

#include "base/encoding.h"
#include "base/text.h"
#include "storage/signing.h"

namespace tavik::maintenance {

Result<TestOutcome> probe_s3_compatible(const ProbeContext& context, const Secret& value) {
    const auto cred =
        TRY_OR(storage::parse_s3_cred(value),
               invalid_input("S3 凭据 JSON 解析失败（需含 endpoint/access_key_id/secret_access_key）: {}", error.text));
    storage::RequestToSign request;
    request.address = TRY(storage::s3_service_address(cred));
    std::string target = "账号（ListBuckets）";
    if (const auto bucket = non_blank(cred.default_bucket)) {
        request.address.path += percent_encode(*bucket, "/");
        request.query = {{"list-type", "2"}, {"max-keys", "1"}};
        target = fmt::format("bucket {}", *bucket);
    }

    const auto ready = storage::s3_sign_request(cred, request, context.clock.unix_seconds());
    const auto answer = TRY(context.get({.url = ready.url, .headers = ready.headers}));
    switch (answer.status) {
        case 200:
            return answer.outcome(true, fmt::format("S3 连接有效 · {} 可访问", target));
        case 403:
            return answer.outcome(false, "S3 返回 403（密钥无效，或该 token 无此 bucket 权限）");
        case 404:
            return answer.outcome(false, "S3 返回 404（bucket 不存在，检查 default_bucket 拼写）");
        default:
            return answer.outcome(false, fmt::format("S3 返回 {}（探测 {} 失败）", answer.status, target));
    }
}

}  // namespace tavik::maintenance
