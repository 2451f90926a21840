/*
 * Keeps the switch as an atomic flag in memory and mirrors it to the settings store, which is read
 * once, at construction.
 */
#include "gate/kill_switch.h"

#include "base/log.h"
#include "store/settings.h"

namespace tavik::gate {
namespace {

constexpr Logger logger{"tavik_lib::services::vault"};
constexpr std::string_view setting = "ai.disabled";

bool starts_disabled(const store::Settings& settings) {
    const auto stored = settings.get(setting);
    if (!stored) {
        logger.error("读取 AI Kill Switch 失败，按已禁用处理: {}", stored.error());
        return true;
    }
    // Any other stored text, "TRUE" included, leaves AI enabled.
    const bool disabled = *stored == "true" || *stored == "1";
    if (disabled) logger.warn("AI Kill Switch 处于启用状态（上次会话曾禁用 AI）—— 所有 AI 能力调用将被拒绝");
    return disabled;
}

}  // namespace

KillSwitch::KillSwitch(store::Settings& settings) : settings_(settings), disabled_(starts_disabled(settings)) {}

Status KillSwitch::set_ai_disabled(bool disabled) {
    // Held through the write, so that concurrent changes reach the flag, the signal and the store
    // in one order.
    std::lock_guard lock(changing_);
    disabled_ = disabled;
    changed.emit(disabled);
    // A failed write returns here, with the flag already changed and `changed` already emitted.
    TRY(settings_.set(setting, disabled ? "true" : "false"));
    if (disabled) {
        logger.warn("AI Kill Switch 已开启 —— 所有 AI 能力调用将被拒绝");
    } else {
        logger.info("AI Kill Switch 已关闭 —— AI 能力调用恢复");
    }
    return {};
}

}  // namespace tavik::gate
