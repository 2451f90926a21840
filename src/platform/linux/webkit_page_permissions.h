#pragma once

#include <map>

#include "platform/linux/glib_handles.h"
#include "platform/linux/main_loop.h"
#include "platform/linux/page_views.h"
#include "platform/page_permissions.h"

namespace tavik::platform {

/// The pages' permission requests and queries as the engine's, held until the browser answers; and the
/// notification answers that each lasting profile's page processes are told. Everything it holds lives on the main
/// loop.
class WebKitPagePermissions final : public PagePermissions {
public:
    WebKitPagePermissions(MainLoop& loop, PageViews& views);

    /// On the main loop, as each page is made.
    void watch(const std::string& label, const std::string& env, WebKitWebView* view);

    void answer_permission(uint64_t id, std::optional<bool> allow) override;
    void set_notification_answers(const std::string& env, std::vector<std::string> allowed,
                                  std::vector<std::string> denied) override;

private:
    bool on_request(const std::string& label, WebKitWebView* view, WebKitPermissionRequest* request);
    bool on_query(const std::string& label, WebKitPermissionStateQuery* query);
    void give_notification_answers(WebKitWebContext* context, const std::string& env);

    MainLoop& loop_;
    PageViews& views_;
    /// Requests and queries that wait for the browser's answer, by id; each holds its own reference.
    struct Waiting {
        Object<WebKitPermissionRequest> request;
        Owned<WebKitPermissionStateQuery, webkit_permission_state_query_unref> query;
    };
    std::map<uint64_t, Waiting> waiting_;
    uint64_t next_id_ = 1;
    /// Each environment's sites allowed and refused notifications.
    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> notification_answers_;
};

}  // namespace tavik::platform
