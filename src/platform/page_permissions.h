#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/signals.h"

namespace tavik::platform {

/// A page asks for a permission (`query` false), or only asks whether it has it (`query` true), from its top
/// document's origin. It waits until `answer_permission` is called with `id`.
struct PermissionRequest {
    std::string label;
    uint64_t id = 0;
    /// "scheme://host[:port]"
    std::string origin;
    /// "geolocation", "notifications", "camera", "microphone", "display-capture", "clipboard-read", "pointer-lock",
    /// "media-key-system", "storage-access", "device-info"; a query names the page's own word for it.
    std::vector<std::string> kinds;
    bool query = false;
};

/// What the pages ask to be allowed, and what each environment's sites were answered about notifications. Any thread
/// may call.
class PagePermissions {
public:
    virtual ~PagePermissions() = default;

    /// Allow or deny a waiting request; none denies a request without a word of it staying anywhere, and answers a
    /// query with "the page would be asked". An id that no longer waits does nothing.
    virtual void answer_permission(uint64_t id, std::optional<bool> allow) = 0;
    /// The sites of the environment that may, and may not, show notifications: a page process started from now on
    /// knows them before its page asks (`Notification.permission`).
    virtual void set_notification_answers(const std::string& env, std::vector<std::string> allowed,
                                          std::vector<std::string> denied) = 0;
    Signal<const PermissionRequest&> permission_requested;
};

}  // namespace tavik::platform
