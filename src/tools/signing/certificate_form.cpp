#include <fcntl.h>

#include "base/encoding.h"
#include "base/files.h"
#include "base/text.h"
#include "tools/signing/signing.h"
#include "tools/signing/signing_folder.h"

namespace tavik::tools {
namespace {

constexpr std::string_view unnamed_certificate = "cert.p12";

/// A certificate file for the credential form; nothing is stored.
struct P12Import {
    Secret base64;
    uint64_t size = 0;
    std::string file_name;
};
TAVIK_RECORD(P12Import, base64, size, file_name)

std::string file_name_of(const fs::path& path) {
    auto name = path.filename().native();
    return name.empty() || !is_utf8(name) ? std::string(unnamed_certificate) : name;
}

/// Follows no link, so that what the person picked is what is read.
Result<P12Import> read_certificate(const std::string& given) {
    const auto unreadable = [&](std::string_view why) { return invalid_input("读取证书失败（{}）: {}", given, why); };
    if (contains(given, '\0')) return unreadable(os_error(EINVAL).value().text);
    const fs::path path(given);
    std::error_code failed;
    const auto status = symlink_status(path, failed);
    if (failed) return unreadable(os_error(failed).value().text);
    if (!is_regular_file(status)) return invalid_input("不是常规文件: {}", given);
    const auto too_large = [&](uint64_t size) {
        return invalid_input("证书文件过大（{} 字节 > {} 上限），疑似误选非证书文件: {}", size, largest_certificate,
                             given);
    };
    const auto size = file_size(path, failed);
    if (failed) return unreadable(os_error(failed).value().text);
    if (size > largest_certificate) return too_large(size);

    const auto opened = TRY_OR(open_file(path, O_RDONLY | O_NOFOLLOW), invalid_input("读取证书失败: {}", error.text));
    const Secret bytes(
        TRY_OR(read_up_to(opened, largest_certificate + 1), invalid_input("读取证书失败: {}", error.text)));
    // It may have grown since it was measured.
    if (bytes.size() > largest_certificate) return too_large(bytes.size());
    return P12Import{Secret(base64_encode(bytes.expose())), size, file_name_of(path)};
}

}  // namespace

void register_signing_commands(CommandTable& table) {
    table.sync("vault_codesign_read_p12", {"path"}, [](std::string path) { return read_certificate(path); });
}

}  // namespace tavik::tools
