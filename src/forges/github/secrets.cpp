/*
 * Sets and lists the Actions secrets of a GitHub repository. Setting one takes the value from a
 * stored credential, a local file or a literal argument, seals it with the repository's public key
 * and uploads only the sealed form together with the key's id. The order matters: the public key
 * must be fetched before sealing, and the same key's id must go with the upload. Answers name the
 * source of a value but not the value. Listing shows names and update times, and adds a setup hint
 * when the updater's signing key is absent.
 */
#include "base/masking.h"
#include "base/text.h"
#include "crypto/sealed_box.h"
#include "forges/github/actions_secrets.h"
#include "forges/github/tools.h"

namespace tavik::forges::github {
namespace {

// Looks at the raw arguments alone, so a call that also names a credential still escalates,
// although obtain_value would then leave the file unread.
bool sends_local_file(const Json& args) {
    return gate::json_arg_str(args, "value_from_file").has_value();
}

/// The file's content goes out to the forge, and the agent named the file.
const gate::Escalation secret_from_local_file{"value_from_file", sends_local_file};

using namespace gate;

// In bytes. The message in read_key_file spells the number out and must change with it.
constexpr size_t largest_key_file = 65536;

// The commonest reason to set a secret: a desktop app's release build needs its updater's signing key.
constexpr std::string_view framework = "Tauri";
// list_secrets compares secret names with this exactly; the tool texts quote it too.
constexpr std::string_view key_name = "TAURI_SIGNING_PRIVATE_KEY";
constexpr std::string_view signer = "tauri signer generate";
// A sample path for the texts only; nothing here opens it.
constexpr std::string_view key_file = "keys/updater.key";
constexpr std::string_view app_config = "tauri.conf.json";

std::string key_command() {
    return fmt::format("{} -w {}", signer, key_file);
}

struct SecretSetArgs : RepoArgs {
    std::string secret_name;
    std::optional<std::string> value_credential_name;
    std::optional<std::string> value_from_file;
    std::optional<Secret> value;
};
TAVIK_RECORD(SecretSetArgs, credential_name, repo, secret_name, value_credential_name, value_from_file, value)

Result<Secret> read_key_file(const LocalPaths& paths, const std::string& given) {
    // The path is resolved before the disk is touched, and the later steps use the resolved form
    // while messages quote what the caller gave.
    const auto path = TRY(paths.resolve_unprotected(given)).path();
    std::error_code failed;
    const auto found = status(path, failed);
    if (failed) return invalid_input("读取密钥文件失败（{}）: {}", given, os_error(failed).value().text);
    // Follows links, so the target counts. Directories are refused, as are pipes and devices,
    // whose reading might block or never end.
    if (!is_regular_file(found)) return invalid_input("value_from_file 不是常规文件: {}", given);
    // Gives a clear message with the actual size. If the size cannot be read, the check is skipped
    // and the limit passed to read_file still applies.
    if (const auto size = file_size(path, failed); !failed && size > largest_key_file) {
        return invalid_input("密钥文件过大（{} 字节 > 65536 字节上限），疑似误传非密钥文件: {}", size, given);
    }
    const auto not_text = [&](std::string_view why) {
        return invalid_input("密钥文件不是有效 UTF-8 文本（{}）: {}", given, why);
    };
    Secret text(TRY_OR(read_file(path, largest_key_file), not_text(error.text)));
    // Binary files are refused. Otherwise the text goes on as read: nothing here trims a trailing
    // newline.
    if (!is_utf8(text.expose())) return not_text("stream did not contain valid UTF-8");
    return text;
}

struct SecretValue {
    Secret bytes;
    // A label for the answer, telling where the value came from without quoting it.
    std::string source;
    // Set only when the value came from a credential, so that set_secret can add that name to the
    // answer.
    std::optional<std::string> credential_name;
};

// The first source given wins, in the order credential, file, literal, and the others are ignored.
// A source that fails returns its error; it does not fall through to the next.
Result<SecretValue> obtain_value(const GitHub& github, ExecContext& call, const SecretSetArgs& args) {
    // An empty name counts as not given.
    if (const auto name = args.value_credential_name.value_or(""); !name.empty()) {
        auto credential = TRY(github.forges.credential(call, name));
        return SecretValue{std::move(credential.value), fmt::format("凭据 {}（AI 不可见）", name), name};
    }
    if (const auto path = non_blank(args.value_from_file)) {
        auto text = TRY(read_key_file(github.paths, *path));
        return SecretValue{std::move(text), fmt::format("本地文件 {}（AI 不可见）", *path)};
    }
    if (args.value) return SecretValue{*args.value, "明文 value"};
    return invalid_input("必须提供 value_credential_name（推荐）/ value_from_file / value 之一");
}

Result<ToolOutput> set_secret(const GitHub& github, ExecContext& call, const SecretSetArgs& args) {
    const auto name = TRY(parse_owner_repo(args.repo, RepoRule::GitHub));
    const auto secret = trim(args.secret_name);
    // The name ends up in the request path, so it is checked before anything is opened or read.
    if (!check_actions_secret_name(secret))
        return invalid_input("secret_name 不合法（仅 [A-Za-z0-9_]、非数字开头、非 GITHUB_ 前缀）");

    auto repo = TRY(github.open(call, args.credential_name, name));
    // Comes before the key request, so a call without a usable value ends without asking GitHub
    // for the key.
    const auto value = TRY(obtain_value(github, call, args));
    const auto key = TRY(fetch_public_key(repo));
    const auto sealed = TRY(crypto::sealed_box_encrypt(key.key, value.bytes));
    const auto response = TRY(store_sealed_secret(repo, key, secret, sealed));
    // store_sealed_secret hands back the reply whatever its status, so the check belongs here.
    if (!response.ok()) return executor_failed("上传 secret 失败 {}", repo.status_and_excerpt(response));

    auto output =
        repo.answer(fmt::format("✓ Actions secret 已{}\n  仓库: {}\n  secret: {}\n  值来源: {}",
                                response.status == 201 ? "新建" : "更新", repo.full_name, secret, value.source),
                    fmt::format(" key_id={} encrypted_value=<sealed {} chars>", key.id, sealed.size()));
    // The credential used to log in and the one that supplied the value may differ, so the second
    // is added here.
    if (value.credential_name) output.credential_names.push_back(*value.credential_name);
    return output;
}

// Works on its own copy, so the mask appears in the summary while set_secret still gets the real
// value. Absent or null values stay as they are.
Json without_literal_value(Json args) {
    if (!member(args, "value").is_null()) args["value"] = secret_mask;
    return args;
}

// The schema asks for secret_name but cannot say that one of the three sources is needed;
// obtain_value enforces that.
Builtin github_repo_secret_set(const GitHub& github) {
    return {
        .name = "github_repo_secret_set",
        .description = fmt::format(
            "设置/更新 GitHub 仓库的 Actions secret（自动用仓库公钥做 libsodium 加密）。secret 值三选一（按推荐度）："
            "① value_credential_name —— 指向的 tavik 凭据（AI 看不到值，最推荐）；"
            "② value_from_file —— 本地文件路径，Tavik 自己读、AI 看不到内容，专为 CI 构建签名私钥设计："
            "本地 `{}` 生成 .key 后，直接传 value_from_file={} 即可，免去先把私钥导入金库（用此参数会弹一次桌面端确认）；"
            "③ value —— 明文（AI 会看到，不推荐）。"
            "典型用法：给新 CI 仓库配 updater 签名私钥 {}，否则带自动更新的构建会失败。"
            "改动型：value_from_file 走桌面端阻塞确认，其余走右下角通知。",
            key_command(), key_file, key_name),
        .input_schema = repo_schema(
            "鉴权用的 github_token 凭据名",
            {
                {"secret_name", property("string", fmt::format("GitHub secret 名（如 {}）", key_name))},
                {"value_credential_name", property("string", "【推荐】secret 值来自的 tavik 凭据名（AI 看不到值）")},
                {"value_from_file",
                 property("string", fmt::format("【次选】secret 值来自的本地文件路径（Tavik 自己读，AI 看不到内容）。"
                                                "专为 CI 构建签名私钥：{} 生成 .key 后直接传此路径，免导金库。"
                                                "用此参数会触发一次桌面端确认弹窗。",
                                                signer))},
                {"value", property("string", "【不推荐】直接明文值（AI 会看到）")},
            },
            {"secret_name"}),
        .args_summary = without_literal_value,
        .destructive = true,
        .escalations = {secret_from_local_file},
        .summary = gate::summaries::secret_set,
        .group = gate::tool_groups::github,
        .run = with_args(github, set_secret),
    };
}

std::string missing_key_hint() {
    // The arguments are numbered because the key name appears twice; a new one must go at the end
    // or the numbers shift.
    return fmt::format(
        "\n  提示：未发现 {0}（{1} updater 签名私钥；带自动更新的 CI 构建缺它会失败）。"
        "如需配置：本地 `{2}` 生成密钥对后，调用 github_repo_secret_set(secret_name={0}, value_from_file={3})，"
        "私钥由 Tavik 读取注入、不进对话；再把 .key.pub 写入 {4} 的 updater.pubkey。",
        key_name, framework, key_command(), key_file, app_config);
}

Result<ToolOutput> list_secrets(const GitHub& github, ExecContext& call, const RepoArgs& args) {
    auto repo = TRY(github.open(call, args));
    const auto secrets = TRY(list_at(repo, "/actions/secrets?per_page=100", "secrets"));
    auto text = fmt::format("{} 共 {} 个 Actions secret：", repo.full_name, secrets.size());
    for (const auto& secret : secrets) {
        text += fmt::format("\n  {} (updated={})", text_at(secret, "name"), text_at(secret, "updated_at", ""));
    }
    if (secrets.empty()) text += "\n  （没有配置 secret）";
    const auto is_signing_key = [](const Json& secret) { return text_at(secret, "name") == key_name; };
    // True for an empty list as well, so a repository without secrets gets the hint too.
    if (std::ranges::none_of(secrets, is_signing_key)) text += missing_key_hint();
    return repo.answer(text);
}

Builtin github_repo_secret_list(const GitHub& github) {
    return {
        .name = "github_repo_secret_list",
        .description =
            "列出 GitHub 仓库已配置的 Actions secret 名称和更新时间（GitHub 不返回值，只有名字）。"
            "用来核对某个 secret 是否已配置。",
        .input_schema = repo_schema(any_token),
        .read_only = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, list_secrets),
    };
}

}  // namespace

// Each way the reply can fall short has its own message: a failed status, a body that is not JSON,
// a missing id, a missing key. Both fields are needed, one to seal and one to upload.
Result<PublicKey> fetch_public_key(Repo& repo) {
    const auto response = TRY(repo.exchange({.path = "/actions/secrets/public-key"}));
    if (!response.ok()) return executor_failed("取仓库公钥失败 {}", repo.status_and_excerpt(response));
    const auto answer = TRY_OR(parse_json(response.body), executor_failed("公钥响应非 JSON: {}", error.text));
    const auto id = string_at(answer, "key_id");
    if (!id) return executor_failed("公钥响应缺 key_id");
    const auto key = string_at(answer, "key");
    if (!key) return executor_failed("公钥响应缺 key");
    return PublicKey{*id, *key};
}

// The caller must have sealed the value with this same key, as the id tells GitHub which key to
// open it with. The name goes into the path as it is, so it must be checked beforehand, as
// set_secret does.
Result<net::HttpResponse> store_sealed_secret(Repo& repo, const PublicKey& key, std::string_view name,
                                              std::string_view sealed) {
    return repo.exchange(
        {"PUT", fmt::format("/actions/secrets/{}", name), Json{{"encrypted_value", sealed}, {"key_id", key.id}}});
}

std::vector<Builtin> secret_tools(const GitHub& github) {
    return {github_repo_secret_set(github), github_repo_secret_list(github)};
}

}  // namespace tavik::forges::github
