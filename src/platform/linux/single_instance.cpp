#include "platform/linux/single_instance.h"

#include "base/product.h"

namespace tavik::platform {
namespace {

constexpr BusAddress bus_daemon{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"};
constexpr BusAddress instance{product_identifier.data(), "/com/brontex/tavik", "com.brontex.tavik.Instance"};
constexpr guint32 now_the_owner = 1;

// Arguments and paths are bytes, which a D-Bus string could not always hold.
constexpr std::string_view introspection = R"(<node><interface name="com.brontex.tavik.Instance">
  <method name="Launch"><arg type="aay" name="arguments"/><arg type="ay" name="working_folder"/></method>
</interface></node>)";

Launch read_launch(GVariant* values) {
    const char** arguments = nullptr;
    const char* folder = nullptr;
    g_variant_get(values, "(^a&ay^&ay)", &arguments, &folder);
    const Owned<const char*, g_free> owned(arguments);
    Launch launch{.working_folder = folder};
    for (; *arguments; ++arguments) launch.arguments.emplace_back(*arguments);
    return launch;
}

Result<bool> request_name(const Bus& bus) {
    auto* arguments = g_variant_new("(su)", instance.name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE);
    const auto reply = TRY(bus.call(bus_daemon, {"RequestName", arguments, "(u)"}));
    guint32 outcome = 0;
    g_variant_get(reply.get(), "(u)", &outcome);
    return outcome == now_the_owner;
}

Status hand_over(const Bus& bus, const Launch& launch) {
    std::vector<const char*> arguments;
    for (const auto& argument : launch.arguments) arguments.push_back(argument.c_str());
    arguments.push_back(nullptr);
    auto* values = g_variant_new("(^aay^ay)", arguments.data(), launch.working_folder.c_str());
    TRY(bus.call(instance, {.method = "Launch", .arguments = values, .timeout = 25s}));
    return {};
}

}  // namespace

Result<bool> claim_instance_name(const Bus& bus, const Launch& launch, std::function<void(Launch)> on_launch) {
    TRY(bus.offer({instance.path, introspection, [on_launch](std::string_view, GVariant* values) -> Result<GVariant*> {
                       on_launch(read_launch(values));
                       return nullptr;
                   }}));
    if (TRY(request_name(bus))) return true;
    const auto handed_over = hand_over(bus, launch);
    if (handed_over) return false;
    // The other process may have been on its way out.
    if (TRY(request_name(bus))) return true;
    return fail(handed_over.error());
}

void release_instance_name(const Bus& bus) {
    // A bus that can't be reached holds no names.
    std::ignore = bus.call(bus_daemon, {"ReleaseName", g_variant_new("(s)", instance.name), "(u)"});
}

}  // namespace tavik::platform
