#include "vault/generic_password.h"

#include "vault/secret_members.h"

namespace tavik::vault {

Result<GenericPwValue> parse_generic_password_value(const Secret& value) {
    return parse_secret_record<GenericPwValue>(value);
}

Secret password_of_value(const Secret& value) {
    const auto object = value_as_object(value);
    return object ? Secret(string_at(*object, "password").value_or("")) : value;
}

}  // namespace tavik::vault
