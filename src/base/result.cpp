/*
 * Gives an error its stable code and its message from one table indexed by the kind, and writes
 * system error numbers into the text of Io errors and reads them back. The number has no field of
 * its own, so os_error and os_error_number must agree on the wording " (os error N)".
 */
#include "base/result.h"

#include "base/error_numbers.h"

#include <array>
#include <charconv>

namespace tavik {
namespace {

struct KindText {
    std::string_view code;
    std::string_view prefix;
};

// Rows follow the order of ErrorKind. The check below compares only the count, so two swapped rows
// would still compile.
constexpr auto kind_texts = std::to_array<KindText>({
    {"IO_ERROR", "IO 错误: "},
    {"DATABASE_ERROR", "数据库错误: "},
    {"JSON_ERROR", "JSON 解析错误: "},
    {"NOT_FOUND", "未找到: "},
    {"INVALID_INPUT", "参数无效: "},
    {"ENCRYPTION_FAILED", "加密失败: "},
    {"KEYRING_UNAVAILABLE", "系统密钥环不可用: "},
    {"CREDENTIAL_EXPIRED", "凭据已过期: "},
    {"PERMISSION_DENIED", "权限被拒绝: "},
    {"CAPABILITY_DISABLED", "能力已禁用: "},
    {"MCP_PROTOCOL", "MCP 协议错误: "},
    {"EXECUTOR_FAILED", "能力执行失败: "},
    {"DANGEROUS_OPERATION", "危险操作被拒绝: "},
    {"HTTP_ERROR", "HTTP 请求失败: "},
    {"FOLDER_LOCK_FAILED", "文件夹加密失败: "},
    {"BACKEND_UNAVAILABLE", "虚拟文件系统后端不可用: "},
    {"CONTEXT_OVERFLOW", ""},
    {"NOT_API_RESPONSE", ""},
    {"REVEAL_AUTH_REQUIRED", ""},
    {"APP_LOCKED", ""},
    {"INTERNAL", ""},
});
static_assert(kind_texts.size() == static_cast<size_t>(ErrorKind::Custom) + 1);

}  // namespace

std::string_view AppError::code() const {
    return kind_texts[static_cast<size_t>(kind)].code;
}

std::string AppError::message() const {
    return direct ? text : fmt::format("{}{}", kind_texts[static_cast<size_t>(kind)].prefix, text);
}

Failure os_error(int number) {
    return os_error(std::error_code(number, std::generic_category()));
}

Failure os_error(std::error_code code) {
    return io_error("{} (os error {})", code.message(), code.value());
}

std::optional<int> os_error_number(const AppError& error) {
    constexpr std::string_view opening = " (os error ";
    const std::string_view text = error.text;
    if (error.kind != ErrorKind::Io || !text.ends_with(')')) return std::nullopt;
    // The last match counts, since the system's own text may hold the same words. In "No such file
    // or directory (os error 2)" the opening is at 25 and 11 long, so 38 - 1 - 25 - 11 = 1 digit
    // is left.
    const auto at = text.rfind(opening);
    if (at == std::string_view::npos) return std::nullopt;
    const auto digits = text.substr(at + opening.size(), text.size() - 1 - at - opening.size());
    int number = 0;
    const auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Empty or overflowing digits set `failed`; the end check refuses trailing characters, as in
    // "2x".
    if (failed != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

Failure cancelled() {
    return custom_error("操作已取消");
}

}  // namespace tavik
