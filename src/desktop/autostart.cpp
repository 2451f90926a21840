#include "desktop/autostart.h"

#include "base/log.h"
#include "desktop/launch_arguments.h"

namespace tavik::desktop {
namespace {

constexpr Logger logger{"tavik_lib::services::autostart"};

constexpr std::string_view signature_key = "app.autostart_entry_signature";
constexpr Duration verification_time = 5s;
constexpr Duration verification_poll = 100ms;
constexpr std::array<std::chrono::seconds, 2> checkpoints{30s, 120s};

std::string expected_command(const fs::path& program) {
    return fmt::format("{} {}", program, autostart_argument);
}

}  // namespace

Autostart::Autostart(platform::LoginItem& item, Result<fs::path> program, store::Settings& settings,
                     NoticeStrip& notices, const Events& events, const Clock& clock, Scheduler& scheduler)
    : item_(item),
      program_(std::move(program)),
      settings_(settings),
      notices_(notices),
      events_(events),
      clock_(clock),
      scheduler_(scheduler) {}

AutostartDiagnosis Autostart::diagnose() const {
    AutostartDiagnosis diagnosis{.expected_command = ok(program_.map(expected_command))};
    const auto state = item_.read();
    if (!state) {
        diagnosis.reason = AutostartReason::RegistryUnavailable;
        diagnosis.detail = state.error().text;
        return diagnosis;
    }
    diagnosis.run_command = state->command;
    diagnosis.had_approved_record = state->approved.has_value();
    diagnosis.task_manager_disabled = state->approved == false;
    diagnosis.enabled = state->command && !diagnosis.task_manager_disabled;
    if (!diagnosis.enabled) {
        diagnosis.reason = state->command ? AutostartReason::TaskManagerDisabled : AutostartReason::RunEntryMissing;
    }
    return diagnosis;
}

Status Autostart::enable() {
    TRY_OR(write_item(), custom_error("写入开机自启登录项失败：{}", error.text));
    return {};
}

Result<AutostartDiagnosis> Autostart::enable_verified(std::stop_token stop) {
    TRY(enable());
    const auto generation = ++generation_;
    const auto written_at = clock_.uptime();
    std::optional<uint64_t> deleted_after_ms;
    while (!deleted_after_ms && clock_.uptime() - written_at < verification_time) {
        if (!sleep_for(verification_poll, stop)) return cancelled();
        const bool exists = item_exists();
        if (generation != generation_) break;
        if (!exists) deleted_after_ms = (clock_.uptime() - written_at).count();
    }

    auto diagnosis = diagnose();
    diagnosis.deleted_after_ms = deleted_after_ms;
    if (deleted_after_ms) logger.warn("开机自启登录项写入成功，但 {} ms 后被外部程序清除", *deleted_after_ms);
    if (diagnosis.enabled) watch(generation, 0);
    return diagnosis;
}

Status Autostart::disable() {
    ++generation_;
    TRY_OR(item_.remove(), custom_error("关闭开机自启登录项失败：{}", error.text));
    return {};
}

Result<AutostartDiagnosis> Autostart::repair() {
    if (diagnose().task_manager_disabled) TRY_OR(item_.approve(), permission_denied("{}", error.text));
    return diagnose();
}

void Autostart::self_heal() {
    const auto diagnosis = diagnose();
    if (diagnosis.detail) return logger.warn("读开机自启状态失败，跳过登录项自愈: {}", *diagnosis.detail);
    if (!diagnosis.enabled) return;
    if (!program_) return logger.warn("取当前 exe 路径失败，跳过登录项自愈: {}", program_.error().text);

    const auto signature = expected_command(*program_);
    if (settings_.get_or(signature_key, "") == signature) return;
    if (const auto written = write_item(); !written) {
        return logger.warn("重写开机自启登录项失败（自启仍按旧命令行拉起）: {}", written.error().text);
    }
    if (const auto stored = settings_.set(signature_key, signature); !stored) {
        logger.warn("记录开机自启登录项签名失败（下次启动会再重写一次，无害）: {}", stored.error());
    }
    logger.info("已重写开机自启登录项（补 {} / 纠正 exe 路径），下次开机生效: {}", autostart_argument, signature);
}

Status Autostart::write_item() {
    return item_.write(TRY(program_), std::string(autostart_argument));
}

bool Autostart::item_exists() const {
    const auto state = item_.read();
    return state && state->command;
}

void Autostart::watch(uint64_t generation, size_t checkpoint) {
    if (checkpoint == checkpoints.size()) return;
    const auto delay = checkpoints[checkpoint] - (checkpoint == 0 ? 0s : checkpoints[checkpoint - 1]);
    scheduler_.after(delay, [this, generation, checkpoint](std::stop_token) {
        if (generation != generation_) return;
        if (item_exists()) return watch(generation, checkpoint + 1);

        logger.warn("开机自启登录项在开启约 {} 秒后被外部程序清除（疑似启动项管理软件）",
                    checkpoints[checkpoint].count());
        const std::string text = "开机自启被外部程序拦下了";
        notices_.push({.text = text,
                       .sub = "请在电脑管家 / 安全软件的启动项管理里允许 Tavik",
                       .lock_text = text,
                       .route = "/settings",
                       .level = NoticeLevel::Warn,
                       .icon = NoticeIcon::Warn});
        events_.emit("autostart://blocked", diagnose());
    });
}

void register_autostart_commands(CommandTable& table, CommandTable& shell_table, Autostart& autostart) {
    table.async("autostart_enable_verified", {}, [&](std::stop_token stop) { return autostart.enable_verified(stop); });
    table.sync("autostart_disable", {}, [&] { return autostart.disable(); });
    table.sync("autostart_diagnose", {}, [&] { return autostart.diagnose(); });
    table.sync("autostart_repair", {}, [&] { return autostart.repair(); });

    shell_table.sync("plugin:autostart|enable", {}, [&] { return autostart.enable(); });
    shell_table.sync("plugin:autostart|disable", {}, [&] { return autostart.disable(); });
    shell_table.sync("plugin:autostart|is_enabled", {}, [&] { return autostart.diagnose().enabled; });
}

}  // namespace tavik::desktop
