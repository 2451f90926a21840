#pragma once

#include <functional>
#include <stop_token>

#include "base/clock.h"
#include "base/result.h"
#include "platform/linux/glib_handles.h"

namespace tavik::platform {

struct BusAddress {
    const char* name;
    const char* path;
    const char* interface;
};

struct BusCall {
    const char* method;
    GVariant* arguments = nullptr;  ///< Floating; taken over.
    const char* reply_type = "()";
    std::optional<Duration> timeout = 5s;
    std::stop_token stop;
};

/// An object that we offer on a bus. Its functions run on the main loop.
struct BusObject {
    const char* path;
    std::string_view introspection;
    /// The reply's tuple, or null for a reply without values.
    std::function<Result<GVariant*>(std::string_view method, GVariant* arguments)> call;
    std::function<GVariant*(std::string_view name)> property;
};

/// A connection to a message bus. Subscriptions and offered objects stay for good.
class Bus {
public:
    static Result<Bus> session();
    static Result<Bus> system();

    Result<Variant> call(const BusAddress& to, const BusCall& call) const;
    void emit(const char* path, const char* interface, const char* signal, GVariant* arguments = nullptr) const;
    /// Null members of `from` match anything. `listener` runs on the main loop, for arguments of that type only.
    void subscribe(const BusAddress& from, const char* signal, const char* type,
                   std::function<void(GVariant* arguments)> listener) const;
    /// The same, told the path of the object that sent each signal.
    void subscribe_with_path(const BusAddress& from, const char* signal, const char* type,
                             std::function<void(const char* path, GVariant* arguments)> listener) const;
    Status offer(BusObject object) const;

    GDBusConnection* get() const { return connection_.get(); }

private:
    static Result<Bus> connect(GBusType type);

    std::shared_ptr<GDBusConnection> connection_;
};

}  // namespace tavik::platform
