/*
 * Splits a credential's value into what may be shown and what is secret, in three directions: an
 * edit view with the secrets taken out, a merge that puts stored secrets back where an edit left
 * them blank, and a list of texts to mask. Most of it runs on the dotted paths listed per kind,
 * while GitLab tokens and `http_auth` values have their own view and merge functions. A value may
 * also be bare text instead of a JSON object, so each direction has a branch for that.
 */
#include "vault/secret_members.h"

#include "base/encoding.h"
#include "base/text.h"
#include "vault/http_auth.h"

namespace tavik::vault {
namespace {

using Kind = CredentialKind;
using Paths = std::vector<std::string_view>;

/// The members that the edit view hides and a merge keeps.
Paths secret_paths_of_kind(Kind kind) {
    // A kind without paths here is not mergeable, unless `is_mergeable_kind` names it: its edit
    // view stays empty and a submitted value replaces the stored one whole. Adding a path
    // therefore changes the view and the merge together, and masking as well for kinds that
    // `masked_paths_of_kind` leaves to its default.
    switch (kind) {
        case Kind::GenericPassword:
            return {"password", "totp_secret"};
        case Kind::S3Compatible:
            return {"secret_access_key"};
        case Kind::CodeSigning:
            return {"windows.license_uuid", "windows.sign_password", "macos.app_specific_password",
                    "macos.p12_password", "macos.p12_base64"};
        case Kind::MqttBroker:
            return {"password"};
        default:
            return {};
    }
}

// Lists apart those kinds whose secrets must be masked although the path-based view and merge do
// not handle them. The others share one list, so the two cannot drift apart.
Paths masked_paths_of_kind(Kind kind) {
    switch (kind) {
        case Kind::GitlabToken:
        case Kind::CargoRegistry:
            return {"token"};
        case Kind::MavenCentral:
            return {"portal_password", "gpg_passphrase", "gpg_private_key_base64"};
        case Kind::MailOauth:
            return {"access_token", "refresh_token"};
        default:
            return secret_paths_of_kind(kind);
    }
}

const Json& member_at(const Json& object, std::string_view path) {
    const auto nested = split_once(path, ".");
    return nested ? member(member(object, nested->first), nested->second) : member(object, path);
}

// Only null and blank strings count as blank. A number, `false` or an empty object is a value that
// a merge leaves alone.
bool member_is_blank(const Json& value) {
    return value.is_null() || (value.is_string() && is_blank(value.get_ref<const std::string&>()));
}

/// The object that holds a path's member, if it exists, and the member's name.
std::pair<Json*, std::string> owner_of(Json& object, std::string_view path) {
    const auto nested = split_once(path, ".");
    if (!nested) return {&object, std::string(path)};
    // `operator[]` would create a missing parent, so the parent is checked first. A parent that is
    // an array also gives a null owner, and callers then leave it untouched.
    const bool exists = member(object, nested->first).is_object();
    return {exists ? &object[std::string(nested->first)] : nullptr, std::string(nested->second)};
}

/// The object's last member takes the removed one's place: the edit view and a stored value after an edit have always
/// shown their members in that order.
void remove_member(Json& object, const std::string& name) {
    const auto found = object.find(name);
    if (found == object.end()) return;
    const auto last = std::prev(object.end());
    if (found == last) {
        object.erase(found);
        return;
    }
    // Rebuilds the object without its last slot: removing b from {a, b, c, d} copies a, then d in
    // b's place, then c, and stops before d, which gives {a, d, c}.
    Json moved = Json::object();
    for (auto item = object.begin(); item != last; ++item) {
        auto& source = item == found ? last : item;
        moved[source.key()] = std::move(source.value());
    }
    object = std::move(moved);
}

void remove_member_at(Json& object, std::string_view path) {
    if (const auto [owner, name] = owner_of(object, path); owner) remove_member(*owner, name);
}

/// The elements of an `http_auth` value's "fields" that are objects, with their stray "secret" marks removed.
std::vector<Json*> editable_fields(Json& profile) {
    // The pointers lead into the profile's own array, so the profile must outlive them and
    // "fields" must not grow or shrink while they are in use.
    std::vector<Json*> fields;
    if (!member(profile, "fields").is_array()) return fields;
    for (auto& field : profile["fields"]) {
        if (!field.is_object()) continue;
        remove_member(field, "secret");
        fields.push_back(&field);
    }
    return fields;
}

// The first field with that name wins. The static null gives the returned reference something
// lasting to point to when no field matches.
const Json& field_value(const Json& profile, std::string_view name) {
    for (const auto& field : elements(member(profile, "fields"))) {
        if (string_at(field, "name") == name) return member(field, "value");
    }
    static const Json none;
    return none;
}

CredentialEditView gitlab_edit_view(const Secret& value) {
    CredentialEditView view;
    const auto base_url = string_at(value_as_object(value).value_or(Json()), "base_url").value_or("");
    // A bare token has no address to show, so the view then has no value and only reports that the
    // token is set.
    if (!base_url.empty()) view.value = dump_json({{"token", ""}, {"base_url", base_url}});
    if (!is_blank(value.expose())) view.secrets_set = {"token"};
    return view;
}

CredentialEditView http_auth_edit_view(const Secret& value) {
    CredentialEditView view;
    auto profile = value_as_object(value).value_or(Json());
    if (!member(profile, "fields").is_array()) return view;
    for (auto& field : profile["fields"]) {
        // The reader also takes a field as [name, value].
        if (field.is_array() && field.size() == 2) field = {{"name", field[0]}, {"value", field[1]}};
    }
    // The name is noted while the value is still there; blanking it first would make each secret
    // look unset.
    for (auto* field : editable_fields(profile)) {
        const auto name = string_at(*field, "name");
        if (name && !member_is_blank(member(*field, "value"))) view.secrets_set.push_back(*name);
        (*field)["value"] = "";
    }
    view.value = dump_json(profile);
    return view;
}

// The stored value may be a bare token or an object. With {"token": "t1", "base_url": "u1"}
// stored, a submission with a blank token and "u2" gives {"token": "t1", "base_url": "u2"}; with
// both blank it gives the bare text t1, so a blank address drops the stored one.
Secret merge_gitlab(const Secret& stored, const Json& submitted) {
    auto token = non_blank(string_at(submitted, "token"));
    if (!token) {
        const auto stored_object = value_as_object(stored);
        token = stored_object ? string_at(*stored_object, "token").value_or("") : stored.expose();
    }
    const auto base_url = non_blank(string_at(submitted, "base_url"));
    return Secret(base_url ? dump_json({{"token", *token}, {"base_url", *base_url}}) : std::move(*token));
}

Secret merge_http_auth(const Json& stored, Json submitted) {
    // Fields are matched by name, so a renamed field with a blank value finds nothing to keep and
    // stays blank. Stored fields that the submission leaves out are not brought back.
    for (auto* field : editable_fields(submitted)) {
        const auto name = string_at(*field, "name");
        if (!name || !member_is_blank(member(*field, "value"))) continue;
        if (const auto& kept = field_value(stored, *name); !kept.is_null()) (*field)["value"] = kept;
    }
    if (!has_member(submitted, "inject") && has_member(stored, "inject"))
        submitted["inject"] = member(stored, "inject");
    return Secret(dump_json(submitted));
}

Secret merge_paths(const Paths& paths, const Json& stored, Json submitted, const std::vector<std::string>& clear) {
    for (const auto path : paths) {
        const auto nested = split_once(path, ".");
        // A parent missing from the submission is copied whole, other members included. The edit
        // view drops a parent in positional form, and without this step saving that view unchanged
        // would lose it.
        if (nested && !has_member(submitted, nested->first) && has_member(stored, nested->first)) {
            submitted[std::string(nested->first)] = member(stored, nested->first);
        }
        const auto& kept = member_at(stored, path);
        const auto [owner, name] = owner_of(submitted, path);
        if (owner && member_is_blank(member(*owner, name)) && !member_is_blank(kept)) (*owner)[name] = kept;
        // Clearing comes after filling, or the stored secret would return. With p1 and s1 stored,
        // both submitted blank and "totp_secret" in `clear`, the result is {"password": "p1"}.
        if (is_one_of(path, clear)) remove_member_at(submitted, path);
    }
    return Secret(dump_json(submitted));
}

}  // namespace

// Text that parses as JSON but is no object gives nothing as well, so a password such as 12345 is
// still treated as bare text.
std::optional<Json> value_as_object(const Secret& value) {
    auto parsed = parse_json(value.expose());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

std::optional<Secret> credential_value_at_path(const Secret& value, std::string_view path) {
    if (path == "*") return value;
    const auto object = value_as_object(value);
    if (!object) return path == "password" || path == "token" ? std::optional(value) : std::nullopt;

    const auto field = strip_prefix(path, "field:");
    const auto& found = field ? field_value(*object, *field) : member_at(*object, path);
    if (auto text = as_string(found)) return Secret(std::move(*text));
    // A path may name a whole part, such as "windows", which is returned as JSON text. A field
    // gets no such fallback.
    if (field || found.is_null()) return std::nullopt;
    return Secret(dump_json(found));
}

std::vector<Secret> collect_secret_strings(Kind kind, const Secret& value) {
    std::vector<Secret> secrets{value};
    for (const auto path : masked_paths_of_kind(kind)) {
        if (auto secret = credential_value_at_path(value, path)) secrets.push_back(std::move(*secret));
    }
    if (kind == Kind::HttpAuth) {
        const auto profile = parse_http_auth_profile(value).value_or(HttpAuthProfile());
        for (const auto& field : profile.fields) secrets.push_back(field.value);
    }
    if (kind == Kind::MavenCentral) {
        const auto profile = value_as_object(value).value_or(Json());
        const auto user = string_at(profile, "portal_username");
        const auto password = string_at(profile, "portal_password");
        // The Base64 form of the login contains neither part in readable form, so masking the
        // parts would miss it: a and b are joined as "a:b" and become "YTpi".
        if (user && password) secrets.emplace_back(base64_encode(*user + ":" + *password));
    }
    // `unique` drops only neighbours, so sorting must come first. A bare password appears twice
    // here, as the whole value and as its "password" member.
    std::ranges::sort(secrets, {}, &Secret::expose);
    secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
    return secrets;
}

bool is_mergeable_kind(Kind kind) {
    return kind == Kind::GitlabToken || kind == Kind::HttpAuth || !secret_paths_of_kind(kind).empty();
}

CredentialEditView edit_view_of(Kind kind, const Secret& value) {
    if (kind == Kind::GitlabToken) return gitlab_edit_view(value);
    if (kind == Kind::HttpAuth) return http_auth_edit_view(value);

    CredentialEditView view;
    auto object = is_mergeable_kind(kind) ? value_as_object(value) : std::nullopt;
    // Bare text cannot be split into members, so the view only reports it as a set password, and
    // only for `GenericPassword`.
    if (!object) {
        if (kind == Kind::GenericPassword && !value.empty()) view.secrets_set = {"password"};
        return view;
    }
    for (const auto path : secret_paths_of_kind(kind)) {
        // The check has to precede the removal, which would make each path look blank.
        if (!member_is_blank(member_at(*object, path))) view.secrets_set.emplace_back(path);
        remove_member_at(*object, path);
        // A part in positional form holds its secrets under no name, so none of it can be shown.
        if (const auto nested = split_once(path, "."); nested && member(*object, nested->first).is_array()) {
            remove_member(*object, std::string(nested->first));
        }
    }
    view.value = dump_json(*object);
    return view;
}

Secret merge_blank_secrets(Kind kind, const Secret& stored, const Secret& submitted,
                           const std::vector<std::string>& clear) {
    auto object = is_mergeable_kind(kind) ? value_as_object(submitted) : std::nullopt;
    if (!object) return submitted;
    if (kind == Kind::GitlabToken) return merge_gitlab(stored, *object);

    // A bare stored password is wrapped as an object so that the path merge can find it. With p1
    // stored, {"password": "", "totp_secret": "S"} becomes {"password": "p1", "totp_secret": "S"}.
    const auto bare = kind == Kind::GenericPassword ? Json{{"password", stored.expose()}} : Json::object();
    const auto stored_object = value_as_object(stored).value_or(bare);
    if (kind == Kind::HttpAuth) return merge_http_auth(stored_object, std::move(*object));
    return merge_paths(secret_paths_of_kind(kind), stored_object, std::move(*object), clear);
}

}  // namespace tavik::vault
