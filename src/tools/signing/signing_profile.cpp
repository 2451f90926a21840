#include "tools/signing/signing_profile.h"

namespace tavik::tools {

Result<SigningProfile> parse_signing_profile(const Secret& value) {
    return TRY_OR(parse_secret_record<SigningProfile>(value),
                  executor_failed("解析 code_signing 凭据 JSON 失败: {}", error.text));
}

}  // namespace tavik::tools
