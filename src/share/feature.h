#pragma once

#include "base/product.h"
#include "commands/command_table.h"
#include "commands/events.h"
#include "gate/local_paths.h"
#include "gate/tool.h"
#include "share/creation.h"
#include "share/identity.h"
#include "store/settings.h"

// Share packs as the pages and the agents reach them.
namespace tavik::share {

/// Puts a secret on the clipboard, out of its history.
using CopySecret = std::function<Status(const Secret&)>;

struct Share {
    store::Database& db;
    const vault::EncryptionService& encryption;
    encrypted_files::FileLockKeys& keys;
    const Clock& clock;
    const Events& events;
    CopySecret copy_secret;
    /// The user's documents folder, where agents' packs go unless a setting names another.
    std::function<std::optional<fs::path>()> documents_folder;
    /// Where a receiver without Tavik opens a pack.
    std::string web_unlock_page;
    /// Where the private folders of pack creations and extractions are noted.
    StagingRecords staging{};

    PackCreation creation() const { return {db, keys, clock, std::string(product_version()), {}, staging}; }
};

void register_share_commands(CommandTable& table, Share& share);
std::vector<gate::Builtin> share_tools(Share& share, const gate::LocalPaths& paths);

}  // namespace tavik::share
