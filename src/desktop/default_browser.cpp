#include "desktop/default_browser.h"

#include "base/files.h"
#include "base/log.h"

namespace tavik::desktop {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::default_browser"};

Result<std::string> program_path() {
    const auto program = TRY_OR(own_executable(), custom_error("取不到程序路径：{}", error.text));
    return program.native();
}

}  // namespace

DefaultBrowserStatus DefaultBrowser::status() {
    const auto program = program_path();
    if (!program) return {};
    const auto state = registration_.status(*program);
    if (!state) return {};
    return {.supported = true, .registered = state->registered, .is_default = state->is_default};
}

Result<DefaultBrowserStatus> DefaultBrowser::register_program() {
    const auto program = TRY(program_path());
    TRY_OR(registration_.register_program(program), custom_error("写默认浏览器设置失败：{}", error.text));
    return status();
}

Result<DefaultBrowserStatus> DefaultBrowser::unregister() {
    TRY_OR(registration_.unregister(), custom_error("清理默认浏览器设置失败：{}", error.text));
    return status();
}

Status DefaultBrowser::open_settings() {
    return registration_.open_settings();
}

void DefaultBrowser::refresh() {
    const auto program = program_path();
    if (!program) return;
    if (auto state = registration_.status(*program); !state) {
        logger.warn("[default-browser] 刷新注册路径失败: {}", state.error().text);
    }
}

void register_default_browser_commands(CommandTable& table, DefaultBrowser& default_browser) {
    table.sync("default_browser_status", {}, [&] { return default_browser.status(); });
    table.sync("default_browser_register", {}, [&] { return default_browser.register_program(); });
    table.sync("default_browser_unregister", {}, [&] { return default_browser.unregister(); });
    table.sync("default_browser_open_settings", {}, [&] { return default_browser.open_settings(); });
}

}  // namespace tavik::desktop
