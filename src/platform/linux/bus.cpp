/*
 * Wraps GDBus connections for blocking calls, outgoing signals, subscriptions and offered objects.
 * Each subscription or offered object is moved to the heap and handed to GDBus as user data; the
 * callbacks here cast it back, and a destroy function given along with it deletes it. Copies of a
 * `Bus` share one connection.
 */
#include "platform/linux/bus.h"

namespace tavik::platform {
namespace {

struct Subscription {
    std::string type;
    std::function<void(const char*, GVariant*)> listener;
};

void deliver_signal(GDBusConnection*, const char*, const char* path, const char*, const char*, GVariant* arguments,
                    void* data) {
    const auto& subscription = *static_cast<Subscription*>(data);
    // A listener unpacks its arguments by a fixed format, so a signal of another type is dropped:
    // one carrying `(u)` never reaches a listener for `(s)`.
    if (subscription.type == g_variant_get_type_string(arguments)) subscription.listener(path, arguments);
}

// Either way of returning uses up the invocation, so exactly one of them runs for each call. A
// floating reply is taken over by GDBus, and the text of a failure reaches the caller as an
// invalid-arguments error.
void answer_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* arguments,
                 GDBusMethodInvocation* invocation, void* data) {
    const auto reply = static_cast<BusObject*>(data)->call(method, arguments);
    if (reply) return g_dbus_method_invocation_return_value(invocation, *reply);
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  reply.error().text.c_str());
}

GVariant* answer_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                          void* data) {
    return static_cast<BusObject*>(data)->property(name);
}

}  // namespace

Result<Bus> Bus::session() {
    return connect(G_BUS_TYPE_SESSION);
}

Result<Bus> Bus::system() {
    auto bus = TRY(connect(G_BUS_TYPE_SYSTEM));
    // Only the end of the session is a reason to end the program.
    g_dbus_connection_set_exit_on_close(bus.get(), false);
    return bus;
}

Result<Bus> Bus::connect(GBusType type) {
    ErrorSlot error;
    auto* connection = g_bus_get_sync(type, nullptr, error.out());
    if (!connection) return custom_error("{}", error.message());
    Bus bus;
    // GDBus hands out a shared connection with a reference for us; the last `Bus` copy gives back
    // that reference and does not close the connection.
    bus.connection_.reset(connection, g_object_unref);
    return bus;
}

Result<Variant> Bus::call(const BusAddress& to, const BusCall& call) const {
    const Object<GCancellable> cancellable(g_cancellable_new());
    // Declared after `cancellable`, so it is destroyed first and a stop from another thread can't
    // reach a freed object. If the stop was already requested, it cancels at once and the call
    // fails.
    const std::stop_callback cancel(call.stop, [&] { g_cancellable_cancel(cancellable.get()); });
    // `G_MAXINT` means no time limit to GDBus; -1 would choose its own default instead.
    const int timeout = call.timeout ? static_cast<int>(call.timeout->count()) : G_MAXINT;

    ErrorSlot error;
    // GDBus checks the reply against `reply_type` and makes a mismatch an error, so callers can
    // unpack without checking again.
    Variant reply(g_dbus_connection_call_sync(get(), to.name, to.path, to.interface, call.method, call.arguments,
                                              G_VARIANT_TYPE(call.reply_type), G_DBUS_CALL_FLAGS_NONE, timeout,
                                              cancellable.get(), error.out()));
    if (reply) return reply;
    // Takes off the `GDBus.Error:` prefix with the error's name, which leaves the other side's own
    // message.
    g_dbus_error_strip_remote_error(error.get());
    return custom_error("{}", error.message());
}

void Bus::emit(const char* path, const char* interface, const char* signal, GVariant* arguments) const {
    // Without a destination, the signal goes to whoever listens on the bus.
    g_dbus_connection_emit_signal(get(), nullptr, path, interface, signal, arguments, nullptr);
}

void Bus::subscribe(const BusAddress& from, const char* signal, const char* type,
                    std::function<void(GVariant*)> listener) const {
    subscribe_with_path(from, signal, type,
                        [listener = std::move(listener)](const char*, GVariant* arguments) { listener(arguments); });
}

void Bus::subscribe_with_path(const BusAddress& from, const char* signal, const char* type,
                              std::function<void(const char*, GVariant*)> listener) const {
    // The subscription's id is dropped, so nothing can end it later.
    g_dbus_connection_signal_subscribe(
        get(), from.name, from.interface, signal, from.path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, deliver_signal,
        new Subscription{type, std::move(listener)}, [](void* data) { delete static_cast<Subscription*>(data); });
}

Status Bus::offer(BusObject object) const {
    static constexpr GDBusInterfaceVTable handlers{answer_call, answer_property};
    ErrorSlot error;
    // The copy supplies the terminating null that a `string_view` doesn't promise.
    const Owned<GDBusNodeInfo, g_dbus_node_info_unref> node(
        g_dbus_node_info_new_for_xml(std::string(object.introspection).c_str(), error.out()));
    if (!node) return custom_error("{}", error.message());

    const char* path = object.path;
    // Only the first interface in the XML is registered.
    const auto id = g_dbus_connection_register_object(
        get(), path, node->interfaces[0], &handlers, new BusObject(std::move(object)),
        [](void* data) { delete static_cast<BusObject*>(data); }, error.out());
    if (id == 0) return custom_error("{}", error.message());
    return {};
}

}  // namespace tavik::platform
