/*
 * Stores model-endpoint profiles as separate settings rows, one per field, and seals and opens
 * their API keys. A name row is what makes a profile exist: read, profile_ids and require_exists
 * all go by it. Writes are checked first and then made in one transaction, after which read_back
 * returns what was stored. Reading a key takes two steps: load fetches the sealed form and api_key
 * decrypts it. One further row holds the active id, where an empty value means none.
 */
#include "llm/profiles.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text.h"

namespace tavik::llm {
namespace {

using std::string;
using std::string_view;

constexpr Logger logger{"tavik_lib::services::vault::llm"};

// Lies outside profile_prefix, so the scan in profile_ids does not take it for a profile's row.
constexpr string_view active_key = "llm.active_id";
constexpr string_view profile_prefix = "llm.profile.";
constexpr string_view limit_fields[] = {"context_window", "max_output", "limits_source"};
// What remove deletes. A field added to write_fields or create must be added here too, or its row
// outlives the profile.
constexpr string_view all_fields[] = {"name",  "provider",   "api_key_enc",    "api_key_nonce", "base_url",
                                      "model", "created_at", "context_window", "max_output",    "limits_source"};

// For id "7" and field "name" this gives "llm.profile.7.name"; profile_ids takes the same form
// apart.
string field_key(string_view id, string_view field) {
    return fmt::format("{}{}.{}", profile_prefix, id, field);
}

// Zero counts as not given, the same as an absent number; read_limit treats stored rows likewise.
bool is_set(const std::optional<uint32_t>& limit) {
    return limit && *limit != 0;
}

// A missing row, text that is no number, and "0" all read as no limit, so a bad row does not make
// the profile unreadable.
std::optional<uint32_t> read_limit(const std::optional<string>& row) {
    const auto value = row ? parse_number<uint32_t>(*row) : std::nullopt;
    return value && *value != 0 ? value : std::nullopt;
}

/// The two numbers, when the input sets any, and who supplied them.
struct Limits {
    std::optional<uint32_t> context_window;
    std::optional<uint32_t> max_output;
    string source;
};

// Has three outcomes: nullopt when neither number is set, whatever the source says; an error for a
// bad source or pair; otherwise the limits to store.
Result<std::optional<Limits>> validate_limits_source(const ApiProfileInput& input) {
    const bool window = is_set(input.context_window), output = is_set(input.max_output);
    if (!window && !output) return std::nullopt;
    const auto source = string(trim(input.limits_source.value_or("")));
    if (source != "user" && source != "endpoint") return invalid_input("limits_source 只能是 user / endpoint");
    // Compared only when both are set. Equal numbers are refused too, since they leave no room for
    // input: 8192 of 8192 fails, 8192 of 128000 passes.
    if (window && output && *input.max_output >= *input.context_window)
        return invalid_input("单次输出上限（{}）必须小于上下文窗口（{}）—— 窗口是输入与输出的总量", *input.max_output,
                             *input.context_window);
    // Turns a zero into nullopt, so write_fields deletes that row instead of storing "0".
    return Limits{window ? input.context_window : std::nullopt, output ? input.max_output : std::nullopt, source};
}

// Runs before a transaction is opened, so refused input changes nothing. needs_key is true for
// create and false for update, where a blank key means that the stored one stays.
Status check_input(const ApiProfileInput& input, bool needs_key) {
    if (is_blank(input.name)) return invalid_input("Profile 名称不能为空");
    TRY(parse_provider_kind(input.provider));
    TRY(validate_limits_source(input));
    if (needs_key && is_blank(input.api_key.value_or(""))) return invalid_input("api_key 不能为空");
    if (is_blank(input.model)) return invalid_input("model 不能为空");
    return {};
}

}  // namespace

Result<ProviderKind> parse_provider_kind(string_view provider) {
    if (const auto kind = provider_kind_from_str(provider)) return *kind;
    return invalid_input("不支持的 provider: {}（仅 anthropic / openai_compatible）", provider);
}

// A missing row and an empty one both give "", so callers test for empty alone.
Result<string> ProfileStore::active_id() const {
    return TRY(settings_.get(active_key)).value_or("");
}

// nullopt means that there is no name row, which is not an error; a failed settings read is. Other
// missing fields fall back to empty or unset values. The caller passes the active id, so list
// reads it once for all profiles.
Result<std::optional<ApiProfileInfo>> ProfileStore::read(const string& id, const string& active) const {
    const auto get = [&](string_view field) { return settings_.get(field_key(id, field)); };
    auto name = TRY(get("name"));
    if (!name) return std::nullopt;
    auto provider = TRY(get("provider")).value_or("");
    auto base_url = TRY(get("base_url"));
    auto model = TRY(get("model")).value_or("");
    // A missing or unreadable time becomes 0, which list sorts as the oldest.
    const auto created_at = parse_number<int64_t>(TRY(get("created_at")).value_or("")).value_or(0);
    ApiProfileInfo info{.id = id,
                        .name = std::move(*name),
                        .provider = std::move(provider),
                        .base_url = std::move(base_url),
                        .model = std::move(model),
                        .is_active = id == active,
                        .created_at = created_at};
    const auto source = TRY(get("limits_source"));
    const auto trimmed = source ? trim(*source) : string_view();
    // Numbers without a known source count as never set.
    if (trimmed == "user" || trimmed == "endpoint") {
        info.limits_source = string(trimmed);
        info.context_window = read_limit(TRY(get("context_window")));
        info.max_output = read_limit(TRY(get("max_output")));
    }
    return info;
}

Result<std::vector<string>> ProfileStore::profile_ids() const {
    std::vector<string> ids;
    for (const auto& [key, value] : TRY(settings_.list())) {
        const auto rest = strip_prefix(key, profile_prefix);
        if (!rest) continue;
        // Splits at the first dot, which fits because ids made by new_uuid contain none. "7.name"
        // yields the id 7, while "7.model" is passed over, so a profile's other rows add nothing.
        const auto parts = split_once(*rest, ".");
        if (parts && parts->second == "name") ids.emplace_back(parts->first);
    }
    // unique removes only neighbouring repeats, so the sort has to come first. It also gives list
    // a fixed order to start from.
    std::ranges::sort(ids);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

Result<std::vector<ApiProfileInfo>> ProfileStore::list() const {
    const auto active = TRY(active_id());
    std::vector<ApiProfileInfo> profiles;
    for (const auto& id : TRY(profile_ids()))
        if (auto info = TRY(read(id, active))) profiles.push_back(std::move(*info));
    // The active profile leads, then created_at ascending. The sort is stable, so profiles made in
    // the same second stay in id order and the list does not change between calls.
    std::ranges::stable_sort(profiles, [](const ApiProfileInfo& a, const ApiProfileInfo& b) {
        if (a.is_active != b.is_active) return a.is_active;
        return a.created_at < b.created_at;
    });
    return profiles;
}

Status ProfileStore::require_exists(const string& id) const {
    if (!TRY(settings_.get(field_key(id, "name")))) return not_found("Profile {} 不存在", id);
    return {};
}

// Ciphertext and nonce come from the same sealing and open only together. Both callers run this
// inside a transaction, so a failure between the two writes cannot leave a new ciphertext beside
// an old nonce.
Status ProfileStore::write_key(const vault::VaultKey& key, const string& id, string_view api_key) {
    const auto sealed = TRY(key.seal(trim(api_key)));
    TRY(settings_.set(field_key(id, "api_key_enc"), base64_encode(sealed.ciphertext)));
    return settings_.set(field_key(id, "api_key_nonce"), base64_encode(sealed.nonce));
}

// Replaces the whole set of editable fields: what the input leaves out is deleted, not kept. The
// key and created_at are not touched here. It makes many writes, so it must run inside the
// caller's transaction.
Status ProfileStore::write_fields(const string& id, const ApiProfileInput& input) {
    TRY(settings_.set(field_key(id, "name"), trim(input.name)));
    TRY(settings_.set(field_key(id, "provider"), input.provider));
    TRY(settings_.set(field_key(id, "model"), trim(input.model)));
    const auto base_url = string(trim(input.base_url.value_or("")));
    if (base_url.empty())
        TRY(settings_.soft_delete(field_key(id, "base_url")));
    else
        TRY(settings_.set(field_key(id, "base_url"), base_url));

    // check_input has already passed this input but dropped the limits it worked out, so they are
    // worked out again here.
    const auto limits = TRY(validate_limits_source(input));
    if (!limits) {
        // The source goes with the numbers, so no source is left that describes limits no longer
        // there.
        for (const auto field : limit_fields) TRY(settings_.soft_delete(field_key(id, field)));
        return {};
    }
    // With only one number set, the other row is deleted; otherwise a limit from an earlier save
    // would reappear next to the new one.
    for (const auto& [field, value] :
         {std::pair{"context_window", limits->context_window}, std::pair{"max_output", limits->max_output}}) {
        if (value)
            TRY(settings_.set(field_key(id, field), std::to_string(*value)));
        else
            TRY(settings_.soft_delete(field_key(id, field)));
    }
    return settings_.set(field_key(id, "limits_source"), limits->source);
}

// Reads the active id afresh, so is_active reflects what the transaction just wrote. A profile
// that is missing at this point is reported with the caller's text.
Result<ApiProfileInfo> ProfileStore::read_back(const string& id, string_view failure) const {
    auto info = TRY(read(id, TRY(active_id())));
    if (!info) return custom_error("{}", failure);
    return std::move(*info);
}

Result<ApiProfileInfo> ProfileStore::create(const ApiProfileInput& input, bool set_active) {
    TRY(check_input(input, true));
    const auto id = new_uuid();
    // A clock set before 1970 gives a negative time, which is stored as 0.
    const auto created_at = std::max<int64_t>(clock_.unix_seconds(), 0);
    const auto key = encryption_.vault_key();
    // One transaction: a profile exists whole, with its key and nonce, or not at all.
    TRY(db_.transaction([&]() -> Status {
        // Dereferencing is valid because check_input, called with needs_key, has refused an absent
        // or blank key.
        TRY(write_key(key, id, *input.api_key));
        TRY(write_fields(id, input));
        TRY(settings_.set(field_key(id, "created_at"), std::to_string(created_at)));
        // The first profile becomes active even when set_active is false, as does one created
        // while none is active.
        if (set_active || TRY(active_id()).empty()) TRY(settings_.set(active_key, id));
        return {};
    }));
    return read_back(id, "Profile 创建后读取失败");
}

// Keeps the id, created_at and the active choice. The existence check comes first, because
// write_fields would otherwise create rows for an unknown id.
Result<ApiProfileInfo> ProfileStore::update(const string& id, const ApiProfileInput& input) {
    TRY(require_exists(id));
    TRY(check_input(input, false));
    const auto key = encryption_.vault_key();
    TRY(db_.transaction([&]() -> Status {
        TRY(write_fields(id, input));
        // The settings page does not get the stored key back, so a blank key means unchanged and
        // the sealed rows stay as they are.
        if (!is_blank(input.api_key.value_or(""))) TRY(write_key(key, id, *input.api_key));
        return {};
    }));
    return read_back(id, "Profile 更新后读取失败");
}

Status ProfileStore::remove(const string& id) {
    return db_.transaction([&]() -> Status {
        for (const auto field : all_fields) TRY(settings_.soft_delete(field_key(id, field)));
        // No other profile takes its place: load_active reports not found until one is activated
        // or created. It shares the transaction, so the active id does not point at a profile
        // whose rows are gone.
        if (TRY(active_id()) == id) TRY(settings_.set(active_key, ""));
        return {};
    });
}

// nullopt deactivates without touching any profile. An id must exist, so that the active row does
// not name an unknown one.
Status ProfileStore::set_active(const std::optional<string>& id) {
    if (!id) return settings_.set(active_key, "");
    TRY(require_exists(*id));
    return settings_.set(active_key, *id);
}

// Needs both key rows and valid base64 but does not decrypt, so it can succeed for a profile whose
// key no longer opens; that shows up in api_key.
Result<ApiProfileRecord> ProfileStore::load(const string& id) const {
    auto info = TRY(read(id, TRY(active_id())));
    if (!info) return not_found("Profile {} 不存在", id);
    const auto ciphertext = TRY(settings_.get(field_key(id, "api_key_enc")));
    if (!ciphertext) return custom_error("Profile {} 缺少 api_key_enc", id);
    const auto nonce = TRY(settings_.get(field_key(id, "api_key_nonce")));
    if (!nonce) return custom_error("Profile {} 缺少 api_key_nonce", id);
    crypto::Sealed sealed;
    sealed.ciphertext = TRY_OR(base64_decode(*ciphertext), encryption_failed("api_key 密文解码失败: {}", error.text));
    sealed.nonce = TRY_OR(base64_decode(*nonce), encryption_failed("api_key nonce 解码失败: {}", error.text));
    return ApiProfileRecord{std::move(*info), std::move(sealed)};
}

Result<ApiProfileRecord> ProfileStore::load_active() const {
    const auto id = TRY(active_id());
    if (id.empty()) return not_found("没有激活的 API Profile，请在设置中新建并激活");
    return load(id);
}

Result<Secret> ProfileStore::api_key(const ApiProfileRecord& profile) const {
    auto key = encryption_.vault_key().decrypt_credential_value(profile.sealed_key);
    // Only a decryption failure gets the long advice to create the profile again; other errors
    // pass through unchanged, since that advice would not help there.
    if (key || key.error().kind != ErrorKind::EncryptionFailed) return key;
    return encryption_failed(
        "AI Profile「{}」的 api_key 无法解密 ({})。这通常发生在：①重装系统后钥匙串丢失；②从备份恢复但主密钥未一同恢复；"
        "③切换了用户。解决方法：在『AI 对话页 → 设置图标 → Profile 列表』中删除此 Profile，重新粘贴 api_key 创建。",
        profile.info.name, key.error().text);
}

void ProfileStore::self_check() {
    // With a key that does not open the data, every profile would look damaged.
    if (!encryption_.key_matches_data()) return;
    // A lambda called on the spot gives TRY a Status to return from, while self_check itself
    // returns nothing and logs the error at the end.
    const auto checked = [&]() -> Status {
        const auto active = TRY(active_id());
        const auto ids = TRY(profile_ids());
        size_t damaged = 0;
        bool cleared = false;
        for (const auto& id : ids) {
            const auto profile = load(id);
            if (!profile) continue;
            const auto key = api_key(*profile);
            if (key) continue;
            ++damaged;
            logger.warn("[llm.repair] 检测到损坏的 Profile: name={} id={} —— {}", profile->info.name, id,
                        key.error().text);
            // Other damaged profiles are counted and logged but left in place; no profile is
            // deleted here.
            if (id != active) continue;
            logger.warn(
                "[llm.repair] 损坏的 Profile {} 是当前 active，已自动清空 active_id（chat 将报『没有激活的 API "
                "Profile』）",
                profile->info.name);
            // A failed write does not stop the start, and the summary still says what was meant.
            (void)settings_.set(active_key, "");
            cleared = true;
        }
        if (!ids.empty())
            logger.info("[llm.repair] Profile 自检完成: 扫描 {} 个，损坏 {} 个{}", ids.size(), damaged,
                        cleared ? "，已清空 active_id" : "");
        return {};
    }();
    if (!checked) logger.warn("LLM Profile 自检失败（不影响启动）: {}", checked.error().text);
}

}  // namespace tavik::llm
