#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::desktop {

/// The pages' files as cmake/pack-pages.mjs packs them. Each stays compressed until it is asked for.
class AssetTable {
public:
    /// `pack` must outlive the table.
    explicit AssetTable(std::string_view pack);

    std::optional<std::string> find(std::string_view path) const;

private:
    struct Asset {
        std::string_view compressed;
        size_t size = 0;
    };

    std::map<std::string_view, Asset> assets_;
};

}  // namespace tavik::desktop
