#include "base/text.h"
#include "browser/passwords/passwords.h"
#include "vault/credential_kind.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_capture"};
constexpr size_t name_base_bytes = 48;
constexpr size_t name_with_account_bytes = 60;
constexpr int last_name_counter = 999;

/// Lower-case ASCII letters and digits, every other character (a whole one when it is not ASCII) one "_", runs of
/// "_" as one, none at either end.
std::string slug(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80) continue;  // the rest of a character already counted
        const char c = static_cast<char>(std::tolower(byte));
        const bool kept = byte < 0x80 && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'));
        if (kept) {
            out += c;
        } else if (out.empty() || out.back() != '_') {
            out += '_';
        }
    }
    const auto first = out.find_first_not_of('_');
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of('_') - first + 1);
}

std::string without_trailing_underscores(std::string text) {
    while (!text.empty() && text.back() == '_') text.pop_back();
    return text;
}

}  // namespace

void wipe_text_member(Json& value, std::string_view key) {
    if (!value.is_object()) return;
    const auto member = value.find(key);
    if (member == value.end() || !member->is_string()) return;
    auto& text = member->get_ref<std::string&>();
    std::fill(text.begin(), text.end(), '\0');
}

std::vector<PromptView> Passwords::prompts() {
    std::vector<std::pair<std::string, PendingPrompt>> live;
    {
        std::lock_guard lock(capture_mutex_);
        const auto now = needs_.clock.uptime();
        for (const auto& [id, prompt] : pending_prompts_) {
            if (now - prompt.created < prompt_lifetime) live.emplace_back(id, prompt);
        }
    }
    // The views read the environments from the database, which the capture lock is never held across.
    std::vector<PromptView> views;
    for (const auto& [id, prompt] : live) views.push_back(build_password_prompt(id, prompt));
    return views;
}

Result<std::string> Passwords::free_credential_name(const std::string& site, const std::string& account) {
    const auto is_free = [&](const std::string& name) -> Result<bool> {
        return !TRY(needs_.rows.by_name(name)).has_value();
    };
    auto base = slug(site);
    if (base.size() <= 1) base = "site";
    base = base.substr(0, name_base_bytes);
    if (TRY(is_free(base))) return base;
    const auto local_part = slug(std::string_view(account).substr(0, account.find('@')));
    if (!local_part.empty()) {
        auto name = without_trailing_underscores((base + "_" + local_part).substr(0, name_with_account_bytes));
        if (TRY(is_free(name))) return name;
    }
    for (int n = 2; n <= last_name_counter; ++n) {
        auto name = fmt::format("{}_{}", base, n);
        if (TRY(is_free(name))) return name;
    }
    return custom_error("找不到可用的凭据名");
}

Result<vault::CredentialMeta> Passwords::save_prompt(const std::string& id, const std::optional<std::string>& account) {
    TRY(needs_.app_lock.require_app_unlocked());
    const auto started = needs_.clock.uptime();
    const auto prompt = TRY(claim_password_prompt(id));
    bool stored = false;
    auto saved = save_captured(prompt, account ? std::string(trim(*account)) : prompt.account, started, stored);
    // A save that failed keeps the prompt, and with it the captured password, for another try; once the credential
    // stands, a later failure (its binding) must not offer to save it twice.
    settle_password_prompt(id, stored);
    return saved;
}

Result<vault::CredentialMeta> Passwords::save_captured(const PendingPrompt& prompt, const std::string& account,
                                                       Duration started, bool& stored_credential) {
    const auto name = TRY(free_credential_name(prompt.site, account));
    Json value{{"password", prompt.password.expose()}, {"url", prompt.origin}};
    Secret stored(dump_json(value));
    wipe_text_member(value, "password");
    const auto created =
        TRY(needs_.credentials.create({.name = name,
                                       .kind = vault::CredentialKind::GenericPassword,
                                       .value = std::move(stored),
                                       .account = account.empty() ? std::nullopt : std::optional(account)}));
    stored_credential = true;
    if (const auto env = bindable_env(prompt.env)) {
        std::vector<std::string> bound;
        for (const auto& binding : TRY(bindings_.list())) {
            if (binding.env_id == *env) bound.push_back(binding.credential_id);
        }
        bound.push_back(created.id);
        if (auto stored_binding = bindings_.set(*env, bound); !stored_binding) {
            // The credential stands; only its binding failed, and the caller hears of it.
            logger.warn("[browser] 保存的凭据 {} 没能绑定到环境 {}: {}", created.name, *env,
                        stored_binding.error().message());
            return tl::unexpected(stored_binding.error());
        }
    }
    audit_browser_fill("builtin_browser_save_password", created.name, prompt.site, prompt.env, started);
    logger.info("[browser] 已从内置浏览器保存凭据 {}（{}）", created.name, prompt.site);
    return created;
}

Result<vault::CredentialMeta> Passwords::update_prompt(const std::string& id) {
    TRY(needs_.app_lock.require_app_unlocked());
    const auto started = needs_.clock.uptime();
    const auto prompt = TRY(claim_password_prompt(id));
    auto updated = update_captured(prompt, started);
    settle_password_prompt(id, updated.has_value());
    return updated;
}

Result<vault::CredentialMeta> Passwords::update_captured(const PendingPrompt& prompt, Duration started) {
    if (!prompt.target) return invalid_input("这条提示不是更新密码");
    const auto key = needs_.encryption.vault_key();
    const auto row = TRY(needs_.rows.by_id(prompt.target->first));
    if (!row) return not_found("要更新的凭据已经不在了");
    const auto opened = TRY(key.decrypt_credential_value(row->value));
    auto value = parse_json(opened.expose());
    if (!value) return custom_error("凭据值解析失败: {}", value.error().message());
    if (!value->is_object()) return custom_error("凭据值不是对象");
    wipe_text_member(*value, "password");
    (*value)["password"] = prompt.password.expose();
    Secret stored(dump_json(*value));
    wipe_text_member(*value, "password");
    const auto updated = TRY(needs_.credentials.update(key, row->id, {.value = std::move(stored)}));
    audit_browser_fill("builtin_browser_update_password", prompt.target->second, prompt.site, prompt.env, started);
    logger.info("[browser] 已从内置浏览器更新凭据 {} 的密码（{}）", prompt.target->second, prompt.site);
    return updated;
}

Status Passwords::dismiss_prompt(const std::string& id, bool never) {
    std::optional<std::string> site;
    {
        std::lock_guard lock(capture_mutex_);
        if (auto node = pending_prompts_.extract(id)) site = node.mapped().site;
    }
    if (!site || !never) return {};
    TRY(needs_.db.execute("INSERT OR IGNORE INTO browser_password_never (site, created_at) VALUES (?1, ?2)",
                          {*site, needs_.clock.unix_seconds()}));
    return {};
}

Result<std::vector<std::string>> Passwords::never_list() {
    return needs_.db.query<std::string>("SELECT site FROM browser_password_never ORDER BY site");
}

Status Passwords::never_remove(const std::string& site) {
    TRY(needs_.db.execute("DELETE FROM browser_password_never WHERE site = ?1", {site}));
    return {};
}

}  // namespace tavik::browser
