/*
 * Hands the desktop a lookup that holds its own copy of the asset table, since the local table
 * ends when the call returns.
 */
#include "app/embedded_pages.h"

#include "desktop/asset_table.h"
#include "resources/com_brontex_tavik_svg.h"
#include "resources/pages_pack.h"

namespace tavik::app {

Result<platform::LinuxDesktop*> connect_desktop(const UserFolders& folders) {
    const desktop::AssetTable assets(resources::pages_pack());
    return platform::LinuxDesktop::connect(
        folders, [assets](std::string_view path) { return assets.find(path); }, resources::com_brontex_tavik_svg());
}

}  // namespace tavik::app
