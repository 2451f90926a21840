#include "platform/linux/secret_service.h"

#include <libsecret/secret.h>

#include "platform/linux/glib_handles.h"

namespace tavik::platform {
namespace {

using Attributes = Owned<GHashTable, g_hash_table_unref>;
using Value = Owned<SecretValue, secret_value_unref>;

const SecretSchema schema{
    .name = "org.freedesktop.Secret.Generic",
    .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
    .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"username", SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

Attributes attributes_of(std::string_view entry) {
    return Attributes(secret_attributes_build(&schema, "service", std::string(keyring_service).c_str(), "username",
                                              std::string(entry).c_str(), nullptr));
}

Failure unavailable(const ErrorSlot& error) {
    return keyring_unavailable("{}", error.message());
}

Failure still_locked() {
    return keyring_unavailable("密钥环已锁定，请先解锁");
}

/// Some services hide the items of a locked collection, which would look like "no such entry" and cost the vault its
/// key.
Status unlock_default_collection(SecretService* service) {
    ErrorSlot error;
    const Object<SecretCollection> collection(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (error.get()) return unavailable(error);
    if (!collection || !secret_collection_get_locked(collection.get())) return {};

    GList only{.data = collection.get()};
    const int unlocked = secret_service_unlock_sync(service, &only, nullptr, nullptr, error.out());
    if (error.get()) return unavailable(error);
    if (unlocked < 1) return still_locked();
    return {};
}

/// A connection of its own for each operation: the shared one keeps a dead session once the service has restarted.
Result<Object<SecretService>> connect() {
    ErrorSlot error;
    Object<SecretService> service(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (!service) return unavailable(error);
    TRY(unlock_default_collection(service.get()));
    return service;
}

/// The entry's items, in whichever collection they are, unlocked and with their secrets loaded.
Result<std::vector<Object<SecretItem>>> find_items(SecretService* service, std::string_view entry) {
    constexpr auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    ErrorSlot error;
    const Owned<GList, g_list_free> found(
        secret_service_search_sync(service, &schema, attributes_of(entry).get(), flags, nullptr, error.out()));
    std::vector<Object<SecretItem>> items;
    for (auto* link = found.get(); link; link = link->next) items.emplace_back(static_cast<SecretItem*>(link->data));
    if (error.get()) return unavailable(error);
    for (const auto& item : items) {
        if (!Value(secret_item_get_secret(item.get()))) return still_locked();
    }
    return items;
}

}  // namespace

Result<std::optional<Secret>> SecretServiceKeyring::read(std::string_view entry) {
    const auto service = TRY(connect());
    const auto items = TRY(find_items(service.get(), entry));
    if (items.empty()) return std::nullopt;

    const Value value(secret_item_get_secret(items.front().get()));
    gsize size = 0;
    const char* bytes = secret_value_get(value.get(), &size);
    return Secret(std::string_view(bytes, size));
}

Status SecretServiceKeyring::write(std::string_view entry, const Secret& text) {
    const auto service = TRY(connect());
    const auto items = TRY(find_items(service.get(), entry));
    const Value value(secret_value_new(text.expose().data(), static_cast<gssize>(text.size()), "text/plain"));
    ErrorSlot error;

    // In place: a second item in another collection could shadow the new text with the old.
    for (const auto& item : items) {
        if (!secret_item_set_secret_sync(item.get(), value.get(), nullptr, error.out())) return unavailable(error);
    }
    if (!items.empty()) return {};

    const auto label = fmt::format("{}/{}", keyring_service, entry);
    if (!secret_service_store_sync(service.get(), &schema, attributes_of(entry).get(), SECRET_COLLECTION_DEFAULT,
                                   label.c_str(), value.get(), nullptr, error.out())) {
        return unavailable(error);
    }
    return {};
}

Status SecretServiceKeyring::remove(std::string_view entry) {
    const auto service = TRY(connect());
    for (const auto& item : TRY(find_items(service.get(), entry))) {
        ErrorSlot error;
        if (!secret_item_delete_sync(item.get(), nullptr, error.out())) return unavailable(error);
    }
    return {};
}

}  // namespace tavik::platform
