/*
 * Keeps, for each udisks object with a file system, the set of its mount points, and calls back
 * when a change brings one that was not in the set. `start` subscribes to the bus signals first
 * and then asks for the objects that exist, so that no mount slips by between the two. What
 * arrives whole only sets the starting point; a property change is what gets compared. One mutex
 * guards the map.
 */
#include "platform/linux/volume_watch.h"

#include "base/log.h"

namespace tavik::platform {
namespace {

constexpr Logger logger{"tavik_lib::services::session_lock"};

constexpr const char* disks = "org.freedesktop.UDisks2";
constexpr const char* file_system = "org.freedesktop.UDisks2.Filesystem";
constexpr BusAddress disk_objects{disks, "/org/freedesktop/UDisks2", "org.freedesktop.DBus.ObjectManager"};

std::set<std::string> points_of(GVariant* mount_points) {
    std::set<std::string> points;
    gsize count = 0;
    // Only the array is ours to free: its strings belong to the variant, so the set takes copies.
    const Owned<const char*, g_free> texts(g_variant_get_bytestring_array(mount_points, &count));
    for (gsize i = 0; i < count; ++i) points.insert(texts.get()[i]);
    return points;
}

}  // namespace

void VolumeWatch::start() {
    auto bus = Bus::system();
    if (!bus) return logger.warn("可移动卷监听: 连接系统总线失败: {}", bus.error().text);
    bus_ = std::move(*bus);

    bus_->subscribe_with_path(
        {disks, nullptr, "org.freedesktop.DBus.Properties"}, "PropertiesChanged", "(sa{sv}as)",
        [this](const char* object, GVariant* arguments) {
            const char* interface = nullptr;
            g_variant_get_child(arguments, 0, "&s", &interface);
            if (g_strcmp0(interface, file_system) != 0) return;
            const Variant changed(g_variant_get_child_value(arguments, 1));
            // The signal carries only the properties that changed, so this is null when the mount
            // points are not among them.
            const Variant points(g_variant_lookup_value(changed.get(), "MountPoints", G_VARIANT_TYPE("aay")));
            // `note` has let go of the mutex by the time the callback runs.
            if (points && note(object, points.get())) on_mounted_();
        });
    // A drive comes in before its file system is mounted; what it has on arrival is where it starts from.
    bus_->subscribe({disks, nullptr, disk_objects.interface}, "InterfacesAdded", "(oa{sa{sv}})",
                    [this](GVariant* arguments) {
                        const char* object = nullptr;
                        Variant interfaces;
                        g_variant_get(arguments, "(&o@a{sa{sv}})", &object, &interfaces);
                        note_interfaces(object, interfaces.get());
                    });
    bus_->subscribe({disks, nullptr, disk_objects.interface}, "InterfacesRemoved", "(oas)",
                    [this](GVariant* arguments) {
                        const char* object = nullptr;
                        g_variant_get_child(arguments, 0, "&o", &object);
                        const std::lock_guard lock(mutex_);
                        mount_points_.erase(object);
                    });

    // Without udisks nothing is reported, until the bus starts it for someone.
    const auto objects =
        bus_->call(disk_objects, {.method = "GetManagedObjects", .reply_type = "(a{oa{sa{sv}}})", .timeout = 5s});
    // The subscriptions above stay in place, so later signals still count.
    if (!objects) return;
    const Variant all(g_variant_get_child_value(objects->get(), 0));
    GVariantIter iterator;
    g_variant_iter_init(&iterator, all.get());
    const char* object = nullptr;
    GVariant* interfaces = nullptr;
    // The loop call releases the previous round's `interfaces` itself; a `break` in here would
    // leak the current one.
    while (g_variant_iter_loop(&iterator, "{&o@a{sa{sv}}}", &object, &interfaces)) {
        note_interfaces(object, interfaces);
    }
}

void VolumeWatch::note_interfaces(const char* object, GVariant* interfaces) {
    const Variant properties(g_variant_lookup_value(interfaces, file_system, G_VARIANT_TYPE("a{sv}")));
    if (!properties) return;
    const Variant points(g_variant_lookup_value(properties.get(), "MountPoints", G_VARIANT_TYPE("aay")));
    const std::lock_guard lock(mutex_);
    // Overwrites without comparing, so nothing is reported from here.
    mount_points_[object] = points ? points_of(points.get()) : std::set<std::string>();
}

bool VolumeWatch::note(const std::string& object, GVariant* mount_points) {
    auto now = points_of(mount_points);
    const std::lock_guard lock(mutex_);
    // An object not seen before starts with an empty set, so its first mount point counts as new.
    auto& before = mount_points_[object];
    const bool added =
        std::ranges::any_of(now, [&before](const std::string& point) { return !before.contains(point); });
    // Stored even when nothing was added: after {/media/a} becomes {}, mounting at /media/a again
    // is news.
    before = std::move(now);
    return added;
}

}  // namespace tavik::platform
