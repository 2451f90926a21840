#pragma once

#include "platform/linux/bus.h"
#include "platform/linux/main_loop.h"
#include "platform/tray.h"

namespace tavik::platform {

/// Whether the desktop's watcher has taken the icon, and how often it may still be asked.
struct WatcherRegistration {
    std::atomic<bool> taken = false;
    std::atomic<int> asks_left = 0;
};
using Registration = std::shared_ptr<WatcherRegistration>;

/// The tray icon as a StatusNotifierItem, with its menu in the dbusmenu protocol. On a desktop without a tray it
/// waits for one to appear.
class StatusNotifier final : public Tray {
public:
    StatusNotifier(MainLoop& loop, std::string_view icon_svg) : loop_(loop), icon_svg_(icon_svg) {}
    ~StatusNotifier() override;

    void show(TrayContent content) override;
    /// While a watcher has taken the icon; a desktop without a tray has no watcher.
    bool shown() const override { return registration_->taken; }

private:
    // All on the main loop.
    Status appear();
    GVariant* item_property(std::string_view name) const;
    Result<GVariant*> menu_call(std::string_view method, GVariant* arguments);
    GVariant* properties_of(int id) const;
    GVariant* layout_of(int id) const;
    void on_menu_event(GVariant* event);
    const TrayItem* item_at(int id) const;
    void number_items();
    void number(const std::vector<TrayItem>& items, int parent);

    MainLoop& loop_;
    const std::string_view icon_svg_;
    std::optional<Bus> bus_;
    TrayContent content_;
    /// The items of `content_` in the protocol's numbering, depth first from one, and each one's children by number.
    std::vector<const TrayItem*> numbered_;
    std::vector<std::vector<int>> children_;
    guint32 revision_ = 0;
    /// Shared with the bus's callbacks, which may answer after this has gone.
    Registration registration_ = std::make_shared<WatcherRegistration>();
    guint watching_ = 0;
};

}  // namespace tavik::platform
