#pragma once

#include "base/record.h"
#include "store/database.h"

// The address book of other people's recipient codes. It holds only public keys, so nothing in it is sealed.
namespace tavik::share {

struct ShareContact {
    std::string id;
    std::string name;
    std::string public_key;  ///< 64 lower-case hexadecimal digits.
    std::string code;        ///< Empty when the stored key is not one.
    std::optional<std::string> note;
    std::string created_at;
};
TAVIK_CAMEL_RECORD(ShareContact, id, name, public_key, code, note, created_at)

class ShareContacts {
public:
    explicit ShareContacts(store::Database& db) : db_(db) {}

    /// One live contact per key: the same person twice is refused, however the code was spelled.
    Result<ShareContact> add(std::string_view name, std::string_view code, std::optional<std::string> note);
    /// By name, ignoring the case of ASCII letters.
    Result<std::vector<ShareContact>> list();
    /// With `code` left empty.
    Result<std::optional<ShareContact>> get(std::string_view id);
    /// These succeed whether or not a live contact has the id.
    Status rename(std::string_view id, std::string_view name);
    /// Keeps the row, so that the code can be added again later.
    Status remove(std::string_view id);

private:
    store::Database& db_;
};

}  // namespace tavik::share
