#include "platform/linux/status_notifier.h"

#include "base/log.h"
#include "base/product.h"
#include "base/text.h"
#include "platform/linux/pictures.h"
#include "resources/dbusmenu_xml.h"
#include "resources/status_notifier_item_xml.h"

namespace tavik::platform {
namespace {

constexpr Logger logger{"tavik_lib::tray"};

constexpr BusAddress watcher{"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                             "org.kde.StatusNotifierWatcher"};
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
/// The menu itself; its items count from one.
constexpr int root_id = 0;
constexpr int menu_icon_size = 16;

GVariant* byte_array(std::string_view bytes) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

GVariant* array_of(const char* element_type, const std::vector<GVariant*>& elements) {
    return g_variant_new_array(G_VARIANT_TYPE(element_type), elements.data(), elements.size());
}

GVariant* argb_pixmaps(std::string_view svg) {
    std::vector<GVariant*> pixmaps;
    for (const int size : {22, 32, 64}) {
        const auto picture = render_svg(svg, size);
        if (!picture || !gdk_pixbuf_get_has_alpha(picture.get())) continue;
        std::string argb;
        for (int row = 0; row < size; ++row) {
            const auto* rgba = gdk_pixbuf_read_pixels(picture.get()) + row * gdk_pixbuf_get_rowstride(picture.get());
            for (int column = 0; column < size; ++column, rgba += 4)
                argb.append(rgba + 3, rgba + 4).append(rgba, rgba + 3);
        }
        pixmaps.push_back(g_variant_new("(ii@ay)", size, size, byte_array(argb)));
    }
    return array_of("(iiay)", pixmaps);
}

std::string png_of(std::string_view svg) {
    const auto picture = render_svg(svg, menu_icon_size);
    char* bytes = nullptr;
    gsize size = 0;
    if (!picture || !gdk_pixbuf_save_to_buffer(picture.get(), &bytes, &size, "png", nullptr, nullptr)) return {};
    return {Text(bytes).get(), size};
}

GVariant* menu_property(std::string_view name) {
    if (name == "Version") return g_variant_new_uint32(3);
    return g_variant_new_string(name == "Status" ? "normal" : "ltr");
}

/// Asks of a watcher that has just come, before its refusal is believed, and the pause between them.
constexpr int watcher_asks = 20;
constexpr guint watcher_ask_pause_ms = 250;

void ask_watcher(GDBusConnection* connection, const Registration& registration);

void on_registered(GObject* connection, GAsyncResult* result, void* data) {
    const std::unique_ptr<Registration> registration(static_cast<Registration*>(data));
    GError* error = nullptr;
    if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error)) {
        g_variant_unref(reply);
        (*registration)->taken = true;
        logger.info("系统托盘已接收图标");
        return;
    }
    const std::string why = error->message;
    g_error_free(error);
    // A watcher takes its name before its object is there, and refuses an item that asks at once.
    if (--(*registration)->asks_left <= 0) return logger.warn("系统托盘未接收图标: {}", why);
    struct Again {
        GDBusConnection* connection;
        Registration registration;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, watcher_ask_pause_ms,
        +[](void* data) {
            const auto* again = static_cast<Again*>(data);
            if (again->registration->asks_left > 0) ask_watcher(again->connection, again->registration);
            return G_SOURCE_REMOVE;
        },
        new Again{G_DBUS_CONNECTION(g_object_ref(connection)), *registration},
        +[](void* data) {
            const std::unique_ptr<Again> again(static_cast<Again*>(data));
            g_object_unref(again->connection);
        });
}

void ask_watcher(GDBusConnection* connection, const Registration& registration) {
    g_dbus_connection_call(connection, watcher.name, watcher.path, watcher.interface, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", g_dbus_connection_get_unique_name(connection)), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_registered, new Registration(registration));
}

void on_watcher_came(GDBusConnection* connection, const char*, const char*, void* data) {
    const auto& registration = *static_cast<Registration*>(data);
    registration->asks_left = watcher_asks;
    ask_watcher(connection, registration);
}

void on_watcher_gone(GDBusConnection*, const char*, void* data) {
    const auto& registration = *static_cast<Registration*>(data);
    registration->taken = false;
    registration->asks_left = 0;
}

}  // namespace

StatusNotifier::~StatusNotifier() {
    if (watching_) g_bus_unwatch_name(watching_);
}

void StatusNotifier::show(TrayContent content) {
    loop_.post([this, content = std::move(content)]() mutable {
        // The numbered items point into `content_`, so it is replaced only together with them.
        if (content_ == content) return;
        content_ = std::move(content);
        number_items();
        if (++revision_ == 1) {
            if (const auto shown = appear(); !shown) logger.warn("系统托盘不可用: {}", shown.error().text);
        } else if (bus_) {
            bus_->emit(item_path, "org.kde.StatusNotifierItem", "NewToolTip");
            bus_->emit(menu_path, "com.canonical.dbusmenu", "LayoutUpdated", g_variant_new("(ui)", revision_, root_id));
        }
    });
}

Status StatusNotifier::appear() {
    bus_ = TRY(Bus::session());
    const auto item_call = [this](std::string_view method, GVariant*) -> Result<GVariant*> {
        if (method == "Activate") loop_.announce([this] { clicked.emit(); });
        return nullptr;
    };
    TRY(bus_->offer({item_path, resources::status_notifier_item_xml(), item_call,
                     std::bind_front(&StatusNotifier::item_property, this)}));
    TRY(bus_->offer(
        {menu_path, resources::dbusmenu_xml(), std::bind_front(&StatusNotifier::menu_call, this), menu_property}));
    watching_ = g_bus_watch_name_on_connection(
        bus_->get(), watcher.name, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_came, on_watcher_gone,
        new Registration(registration_), +[](void* data) { delete static_cast<Registration*>(data); });
    return {};
}

GVariant* StatusNotifier::item_property(std::string_view name) const {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(product_identifier.data());
    if (name == "Title") return g_variant_new_string(product_name.data());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "IconPixmap") return argb_pixmaps(icon_svg_);
    if (name == "ItemIsMenu") return g_variant_new_boolean(false);
    if (name == "Menu") return g_variant_new_object_path(menu_path);
    if (name != "ToolTip") return g_variant_new_string("");

    const std::string_view tooltip = content_.tooltip;
    const auto [title, rest] = split_once(tooltip, "\n").value_or(std::pair(tooltip, std::string_view()));
    return g_variant_new_parsed("('', @a(iiay) [], %s, %s)", std::string(title).c_str(), std::string(rest).c_str());
}

Result<GVariant*> StatusNotifier::menu_call(std::string_view method, GVariant* arguments) {
    const Variant first(g_variant_get_child_value(arguments, 0));
    if (method == "GetLayout") return g_variant_new("(u*)", revision_, layout_of(g_variant_get_int32(first.get())));
    if (method == "AboutToShow") return g_variant_new("(b)", false);
    if (method == "AboutToShowGroup") return g_variant_new_parsed("(@ai [], @ai [])");
    if (method == "Event") {
        on_menu_event(arguments);
        return nullptr;
    }
    if (method == "EventGroup") {
        for (gsize i = 0; i < g_variant_n_children(first.get()); ++i) {
            on_menu_event(Variant(g_variant_get_child_value(first.get(), i)).get());
        }
        return g_variant_new_parsed("(@ai [],)");
    }

    // GetGroupProperties, for which no ids mean all.
    gsize count = 0;
    const auto* ids = static_cast<const gint32*>(g_variant_get_fixed_array(first.get(), &count, sizeof(gint32)));
    std::vector<GVariant*> entries;
    for (int id = root_id; id == root_id || item_at(id); ++id) {
        if (count == 0 || is_one_of(id, std::span(ids, count))) {
            entries.push_back(g_variant_new("(i*)", id, properties_of(id)));
        }
    }
    return g_variant_new("(*)", array_of("(ia{sv})", entries));
}

GVariant* StatusNotifier::properties_of(int id) const {
    const auto* item = item_at(id);
    if (!item) return g_variant_new_parsed("{'children-display': <'submenu'>}");
    if (item->id.empty()) return g_variant_new_parsed("{'type': <'separator'>}");
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    // A single underscore would mark an access key.
    g_variant_builder_add(&properties, "{sv}", "label",
                          g_variant_new_string(replace_all(item->label, "_", "__").c_str()));
    g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(item->enabled));
    g_variant_builder_add(&properties, "{sv}", "icon-data", byte_array(png_of(item->icon_svg)));
    if (!item->children.empty()) {
        g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
    return g_variant_builder_end(&properties);
}

GVariant* StatusNotifier::layout_of(int id) const {
    std::vector<GVariant*> children;
    if (std::cmp_less(id, children_.size())) {
        for (const int child : children_[id]) children.push_back(g_variant_new_variant(layout_of(child)));
    }
    return g_variant_new("(i**)", id, properties_of(id), array_of("v", children));
}

void StatusNotifier::number_items() {
    numbered_.clear();
    children_.assign(1, {});
    number(content_.menu, root_id);
}

void StatusNotifier::number(const std::vector<TrayItem>& items, int parent) {
    for (const auto& item : items) {
        numbered_.push_back(&item);
        const int id = static_cast<int>(numbered_.size());
        children_[parent].push_back(id);
        children_.emplace_back();
        number(item.children, id);
    }
}

void StatusNotifier::on_menu_event(GVariant* event) {
    gint32 id = 0;
    const char* kind = nullptr;
    g_variant_get(event, "(i&svu)", &id, &kind, nullptr, nullptr);
    const auto* item = item_at(id);
    if (item && kind == std::string_view("clicked")) loop_.announce([this, id = item->id] { item_chosen.emit(id); });
}

const TrayItem* StatusNotifier::item_at(int id) const {
    return id > root_id && std::cmp_less_equal(id, numbered_.size()) ? numbered_[id - 1] : nullptr;
}

}  // namespace tavik::platform
