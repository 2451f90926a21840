#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace tavik::platform {

template <auto release>
struct ReleaseWith {
    template <class T>
    void operator()(T* handle) const {
        release(handle);
    }
};

template <class T, auto release>
using Owned = std::unique_ptr<T, ReleaseWith<release>>;

template <class T>
using Object = Owned<T, g_object_unref>;
using Variant = Owned<GVariant, g_variant_unref>;
using Text = Owned<char, g_free>;

/// A C string of GLib's, which may be null, as text.
inline std::string text_of(const char* text) {
    return text ? text : "";
}

template <class T>
Object<T> retain(T* object) {
    return Object<T>(static_cast<T*>(g_object_ref(object)));
}

/// Receives the error of one GLib call.
class ErrorSlot {
public:
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ~ErrorSlot() { g_clear_error(&error_); }

    GError** out() { return &error_; }
    GError* get() const { return error_; }
    std::string message() const { return error_ ? error_->message : "unknown error"; }

private:
    GError* error_ = nullptr;
};

/// The callback and its data for an asynchronous GLib call that ends in `done`, which is called once.
struct WhenReady {
    using Done = std::function<void(GObject*, GAsyncResult*)>;

    explicit WhenReady(Done done) : data(new Done(std::move(done))) {}

    static void ready(GObject* source, GAsyncResult* result, void* data) {
        const std::unique_ptr<Done> done(static_cast<Done*>(data));
        (*done)(source, result);
    }

    const GAsyncReadyCallback callback = &WhenReady::ready;
    void* const data;
};

namespace detail {

template <class Handler, class Output, class... Args>
void connect_signal(void* object, const char* signal, Handler handler, Output (Handler::*)(Args...) const) {
    Output (*call)(Args..., void*) = [](Args... args, void* data) { return (*static_cast<Handler*>(data))(args...); };
    g_signal_connect_data(
        object, signal, reinterpret_cast<GCallback>(call), new Handler(std::move(handler)),
        [](void* data, GClosure*) { delete static_cast<Handler*>(data); }, GConnectFlags{});
}

}  // namespace detail

/// `handler` is a lambda with exactly the signal's parameters, less the user data. It lives as long as the object.
template <class Handler>
void connect_signal(void* object, const char* signal, Handler handler) {
    detail::connect_signal(object, signal, std::move(handler), &Handler::operator());
}

}  // namespace tavik::platform
