/*
 * Finds token files in a folder by their names and imports a chosen one as a credential. The scan
 * suggests a name and a kind and stores nothing; the import takes its name and kind from the
 * caller and reads the file afresh. Both trim the contents in the same way.
 */
#include "maintenance/imports/credential_files.h"

#include <algorithm>

#include "base/log.h"
#include "base/text.h"

namespace tavik::maintenance {
namespace {

using Kind = vault::CredentialKind;

constexpr Logger logger{"tavik_lib::commands::vault"};
constexpr uint64_t max_offered_size = 1024 * 1024;
constexpr size_t preview_length = 6;

struct KnownFile {
    std::string_view file_name;
    Kind kind;
    std::string_view credential_name;
};

// Two file names can lead to the same suggested name, as the first two entries do.
constexpr KnownFile known_files[] = {
    {".gh_token", Kind::GithubToken, "gh_token"},         {".github_token", Kind::GithubToken, "gh_token"},
    {".gitee_token", Kind::GiteeToken, "gitee_token"},    {".gitcode_token", Kind::GitcodeToken, "gitcode_token"},
    {".gitlab_token", Kind::GitlabToken, "gitlab_token"},
};

/// Nothing, or "_" and a word that tells several accounts apart.
bool is_account_suffix(std::string_view suffix) {
    const auto is_word_character = [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; };
    // "_work" passes, while a lone "_" or an ending such as ".bak" does not, so backup copies are
    // left out.
    return suffix.empty() || (suffix.size() > 1 && suffix[0] == '_' && std::ranges::all_of(suffix, is_word_character));
}

std::optional<ScannedCredentialFile> recognize(const fs::path& path) {
    const auto file_name = path.filename().native();
    for (const auto& known : known_files) {
        const auto suffix = strip_prefix(file_name, known.file_name);
        if (!suffix || !is_account_suffix(*suffix)) continue;
        // The suffix is brought into the form of a credential name: ".gh_token_My-Org" suggests
        // "gh_token_my_org".
        const auto name = std::string(known.credential_name) + replace_all(ascii_lower(*suffix), "-", "_");
        return ScannedCredentialFile{.path = path, .suggested_name = name, .suggested_kind = known.kind};
    }
    return std::nullopt;
}

// Trims the contents, since a line break at the end of the file would otherwise become part of the
// token.
Result<Secret> read_token(const fs::path& path) {
    const Secret contents(TRY(read_text_file(path)));
    return Secret(trim(contents.expose()));
}

}  // namespace

Result<std::vector<ScannedCredentialFile>> scan_credential_files(const fs::path& home) {
    std::vector<ScannedCredentialFile> found;
    for (const auto& path : TRY(list_folder(home))) {
        auto file = recognize(path);
        if (!file) continue;
        std::error_code unreadable;
        // The overload with an error code reports failure without throwing, so one bad entry is
        // skipped and the scan goes on.
        file->size_bytes = fs::file_size(path, unreadable);
        if (unreadable || file->size_bytes == 0 || file->size_bytes > max_offered_size) continue;
        const auto token = read_token(path);
        // A file whose size is known but whose text cannot be read stays in the list, with a
        // placeholder as its preview.
        file->value_preview = token ? ellipsize(token->expose(), preview_length) : "(读取失败)";
        found.push_back(std::move(*file));
    }
    return found;
}

Result<vault::CredentialMeta> import_credential_file(vault::Credentials& credentials, const ImportFileInput& input) {
    const auto token = TRY(read_token(input.path));
    // This also catches a file of nothing but whitespace, because the token is already trimmed.
    if (token.empty()) return invalid_input("文件 {} 内容为空", input.path);
    auto created = TRY(credentials.create(
        {.name = input.name, .kind = input.kind, .value = token, .remark = fmt::format("从 {} 导入", input.path)}));

    std::error_code error;
    // Reached only once the credential exists, so a failed import leaves the file in place.
    if (input.delete_after) fs::remove(input.path, error);
    // A failed removal is logged and does not fail the import. Without `delete_after` the error
    // code stays clear and nothing is logged.
    if (error) logger.warn("删除原文件失败 {}: {}", input.path, error.message());
    return created;
}

}  // namespace tavik::maintenance
