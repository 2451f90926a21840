#include "platform/linux/webkit_tab_pages.h"

namespace tavik::platform {

std::string WebKitTabPages::engine_user_agent() {
    // The settings of a new view carry the engine's own agent until someone sets another.
    return loop_.call([] {
        const Object<WebKitSettings> settings(webkit_settings_new());
        const char* agent = webkit_settings_get_user_agent(settings.get());
        return std::string(agent ? agent : "");
    });
}

std::string WebKitTabPages::engine_name() {
    return fmt::format("WebKitGTK {}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                       webkit_get_micro_version());
}

}  // namespace tavik::platform
