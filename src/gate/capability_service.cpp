/*
 * Changes capability records and then brings the executors into line with them. At startup, load
 * mirrors and registers the built-in tools, puts the user's templates on top and then switches
 * tools by the credentials present. For user-defined records, renew_executor decides whether there
 * is an executor. A built-in tool stays registered while it is off, since the gate refuses it by
 * the enabled flag of its row.
 */
#include "gate/capability_service.h"

#include "base/log.h"
#include "base/random.h"
#include "base/text.h"
#include "gate/builtin_mirror.h"

namespace tavik::gate {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::capability"};

// The check for empty is needed because all_of is true of an empty name. crm_lookup2 passes, while
// Crm-Lookup fails on its capitals and its hyphen.
bool is_capability_name(std::string_view name) {
    return !name.empty() &&
           std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '_'; });
}

// Works on a copy, so what the input doesn't carry, such as id, created_at and user_pinned,
// survives an update. If enabled is left out, the old value stays, which for a new capability is
// the default true.
Capability redefined(Capability capability, const CreateCapabilityInput& input, int64_t now) {
    capability.name = input.name;
    capability.kind = input.kind;
    capability.description = input.description;
    capability.input_schema = input.input_schema;
    capability.config = input.config;
    capability.secret_refs = input.secret_refs;
    capability.enabled = input.enabled.value_or(capability.enabled);
    capability.require_confirm = input.require_confirm.value_or(false);
    capability.updated_at = now;
    return capability;
}

}  // namespace

Status CapabilityService::load(std::vector<Builtin> tools) {
    logger.info("CapabilityService 加载内置能力: {} 个", tools.size());
    TRY(mirror_builtins(store_, tools, clock_.unix_seconds()));
    // This moves the tools out, so mirror_builtins, which reads them, has to come first.
    for (auto& tool : tools) executors_.put(std::move(tool));

    size_t loaded = 0;
    for (const auto& capability : TRY(store_.list())) {
        if (capability.is_builtin) continue;
        // This also displaces a newer built-in tool of the same name, which would run under the user's record unasked.
        if (const auto renewed = renew_executor(capability); !renewed) {
            // One template that can't be loaded is logged and passed over, so it doesn't keep the
            // others from loading.
            logger.warn("加载 HttpTemplate 能力 {} 失败: {}", capability.name, renewed.error());
        }
        // Disabled templates and Script records have no executor after renew_executor, so they
        // aren't counted.
        if (executors_.find(capability.name)) ++loaded;
    }
    if (loaded > 0) logger.info("加载用户自定义 HttpTemplate 能力: {} 个", loaded);
    // Comes last because it goes through the registered executors, and would find no tools before
    // the loops above.
    return switch_by_credential_kinds();
}

Result<std::vector<CapabilityUiMeta>> CapabilityService::meta() const {
    std::vector<CapabilityUiMeta> metas;
    for (const auto& capability : TRY(store_.list())) {
        const auto tool = executors_.find(capability.name);
        // Leaves out records that nothing can run, such as disabled templates. A disabled built-in
        // tool is still listed, as its executor stays.
        if (!tool) continue;
        const auto tier = static_tier(capability, *tool);
        // A tool whose tier is already Ask has nowhere higher to go, so it never counts as
        // escalating.
        const bool escalates = tier != Tier::Ask && (can_escalate(*tool) || tool->reason_to_ask);
        metas.push_back({tool->name, std::string(tool->group), tool->credential_kind, tier, escalates});
    }
    std::ranges::sort(metas, {}, &CapabilityUiMeta::name);
    return metas;
}

Result<Capability> CapabilityService::create(const CreateCapabilityInput& input) {
    if (input.kind == CapabilityKind::Builtin) return invalid_input("内置能力不能通过 API 创建（应在代码里注册）");
    if (!is_capability_name(input.name)) return invalid_input("能力名仅支持小写字母、数字和下划线");
    if (TRY(store_.select_by_name(input.name))) return invalid_input("能力名 {} 已存在", input.name);

    const auto now = clock_.unix_seconds();
    // One reading of the clock serves both times, so a new record starts with created_at equal to
    // updated_at.
    const auto capability = redefined({.id = new_uuid(), .created_at = now}, input, now);
    TRY(store_.insert(capability));
    TRY(renew_executor(capability));
    logger.info("能力创建: {} (kind={})", capability.name, enum_name(capability.kind));
    return capability;
}

Result<Capability> CapabilityService::update(const std::string& id, const CreateCapabilityInput& input) {
    const auto before = TRY(find(id));
    if (before.is_builtin) return invalid_input("内置能力不可修改");
    const auto capability = redefined(before, input, clock_.unix_seconds());
    // The row may have gone since find read it. The statement then changes nothing, and the
    // executors are left as they were.
    if (!TRY(store_.update_user_defined(capability))) return not_found("更新失败：能力 {} 不存在或为内置", id);
    // renew_executor clears only the new name. After a rename from a to b, the executor under a
    // would still be registered without this line.
    executors_.remove(before.name);
    TRY(renew_executor(capability));
    return capability;
}

Result<bool> CapabilityService::remove(const std::string& id) {
    const auto capability = TRY(find(id));
    if (capability.is_builtin) return invalid_input("内置能力不可删除");
    const bool removed = TRY(store_.delete_user_defined(id));
    // The executor goes only if a row was really deleted, so a failed deletion leaves both in
    // place.
    if (removed) executors_.remove(capability.name);
    return removed;
}

Status CapabilityService::toggle(const std::string& id, bool enabled) {
    auto capability = TRY(find(id));
    TRY(store_.pin(id, enabled, clock_.unix_seconds()));
    // The record was read before pin changed the row, and renew_executor goes by the enabled flag
    // of the copy it is given.
    capability.enabled = enabled;
    return capability.is_builtin ? Status() : renew_executor(capability);
}

Status CapabilityService::unpin(const std::string& id) {
    if (!TRY(find(id)).is_builtin) return invalid_input("只有内置能力会按凭据自动启停，自建能力请直接开关");
    TRY(store_.unpin(id, clock_.unix_seconds()));
    // The store's unpin turns the row on. This switches it off again if the vault holds no
    // credential of the kind the tool needs.
    return switch_by_credential_kinds();
}

Status CapabilityService::switch_by_credential_kinds() {
    // Filled inside the transaction but logged only after it has succeeded, so the log names no
    // switch that was rolled back.
    std::vector<std::string> enabled, disabled;
    // One transaction keeps an older look at the vault from overwriting a newer one. A lock of our own would be taken
    // before the database's here and after it when a transaction calls us: two threads could then wait for each other.
    TRY(store_.transaction([&]() -> Status {
        const auto present = TRY(credentials_.kinds());
        const auto now = clock_.unix_seconds();
        for (const auto& tool : executors_.all()) {
            // A tool that needs no credential is left as it is, whatever the vault holds.
            if (!tool->credential_kind) continue;
            const bool wanted = is_one_of(*tool->credential_kind, present);
            // True only if the row really changed, so pinned tools and those already in the wanted
            // state don't appear in the log.
            if (TRY(store_.switch_unless_pinned(tool->name, wanted, now)))
                (wanted ? enabled : disabled).push_back(tool->name);
        }
        return {};
    }));
    if (!enabled.empty()) logger.info("按凭据自动启用内置能力: {} 项（{}）", enabled.size(), join(enabled, ", "));
    if (!disabled.empty())
        logger.info("按凭据自动禁用内置能力: {} 项（金库无对应类型凭据；{}）", disabled.size(), join(disabled, ", "));
    return {};
}

Result<Capability> CapabilityService::find(const std::string& id) const {
    auto capability = TRY(store_.select_by_id(id));
    if (!capability) return not_found("能力 {} 不存在", id);
    return std::move(*capability);
}

Status CapabilityService::renew_executor(const Capability& capability) {
    // Removing first means that each early return below leaves the name without an executor: for
    // another kind, a disabled record, a missing config or one that can't be parsed.
    executors_.remove(capability.name);
    if (capability.kind != CapabilityKind::HttpTemplate || !capability.enabled) return {};
    if (!capability.config) return invalid_input("能力 {} 缺少 config", capability.name);
    auto config = TRY_OR(from_json<HttpTemplateConfig>(*capability.config),
                         invalid_input("解析 HttpTemplate config 失败: {}", error.text));
    executors_.put(
        templates_.executor(capability.name, capability.description, capability.input_schema, std::move(config)));
    return {};
}

}  // namespace tavik::gate
