#pragma once

#include "vault/credentials.h"

namespace tavik::maintenance {

/// Changes a tag on every credential that has it, and says how many those were.
class Tags {
public:
    Tags(const vault::CredentialRows& rows, vault::Credentials& credentials) : rows_(rows), credentials_(credentials) {}

    Result<size_t> merge(const std::vector<std::string>& sources, std::string_view target);
    Result<size_t> remove(std::string_view tag);

private:
    using List = std::vector<std::string>;

    Result<size_t> rewrite_holders_of(const List& tags, const std::function<List(List)>& rewrite);

    const vault::CredentialRows& rows_;
    vault::Credentials& credentials_;
};

}  // namespace tavik::maintenance
