/*
 * Previews a Bitwarden export and imports it into the vault. The import reads and opens the file,
 * then in one transaction collects the existing names, creates the folders and stores the items
 * one by one. Trouble with a single folder or item is recorded in the report and the work goes on,
 * whereas an unreadable file, a wrong password or a failed listing of credentials ends the run
 * with an error.
 */
#include "maintenance/imports/bitwarden_import.h"

#include <algorithm>

#include "base/log.h"
#include "base/text.h"

namespace tavik::maintenance {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::bitwarden::import"};

}  // namespace

Result<ImportPreview> preview_bitwarden(const fs::path& file) {
    // Held as a Secret because a plain export contains readable passwords.
    const Secret text(TRY(read_text_file(file)));
    const auto source = TRY(parse_bitwarden_export(text.expose()));
    const uint64_t logins = std::ranges::count_if(source.items, &BwItem::is_login);
    const uint64_t notes = std::ranges::count_if(source.items, &BwItem::is_secure_note);
    return ImportPreview{.encrypted = source.encrypted,
                         .total_items = source.items.size(),
                         .login_count = logins,
                         .secure_note_count = notes,
                         .unsupported_count = source.items.size() - logins - notes,
                         .folder_count = source.folders.size()};
}

Result<ImportReport> BitwardenImport::run(const fs::path& file, DuplicateMode mode,
                                          const std::optional<Secret>& password) {
    const Secret text(TRY(read_text_file(file)));
    const auto source = TRY(open_bitwarden_export(text.expose(), password));
    auto report = TRY(store_all(source, mode));
    logger.info("Bitwarden 导入完成：imported={} skipped={} failed={} folders={}", report.imported, report.skipped,
                report.failed, report.folders_created);
    // Emitted after the transaction has returned successfully; an error leaves the function before
    // this point.
    credentials_.kinds_changed.emit();
    return report;
}

Result<ImportReport> BitwardenImport::store_all(const BwExport& source, DuplicateMode mode) {
    const auto key = encryption_.vault_key();
    return db_.transaction([&]() -> Result<ImportReport> {
        std::set<std::string> existing;
        for (const auto& credential : TRY(vault::CredentialRows(db_).list())) existing.insert(credential.name);
        NameChooser names(std::move(existing), mode);

        ImportReport report;
        // Folders come first because the items look up their new folder in the resulting map.
        const auto folder_ids = create_folders(source.folders, report);
        for (const auto& item : source.items) store_item(key, item, names, folder_ids, report);
        return report;
    });
}

BitwardenImport::FolderIds BitwardenImport::create_folders(const std::vector<BwFolder>& folders, ImportReport& report) {
    FolderIds ids;
    for (const auto& folder : folders) {
        if (const auto innermost = create_levels(folder.name, report)) {
            ids[folder.id] = *innermost;
        } else {
            // The failed folder gets no entry in the map, so its items are still imported, but
            // without a folder.
            report.warnings.push_back(fmt::format("文件夹「{}」创建失败：{}", folder.name, innermost.error()));
        }
    }
    return ids;
}

// Walks the path from the outside in, each level becoming the parent of the next: "Work/Mail"
// finds or creates "Work", then "Mail" inside it. Blank levels are passed over, so "Work//Mail"
// gives the same result. A path of blank levels alone returns the initial Parent and creates
// nothing.
Result<Folders::Parent> BitwardenImport::create_levels(std::string_view path, ImportReport& report) {
    Folders::Parent innermost;
    for (const auto level : split(path, "/")) {
        if (is_blank(level)) continue;
        innermost = TRY(folders_.find_or_create({std::string(level), innermost}, report.folders_created));
    }
    return innermost;
}

// Each way through adds one to exactly one of imported, skipped and failed, so together they equal
// the number of items.
void BitwardenImport::store_item(const vault::VaultKey& key, const BwItem& item, NameChooser& names,
                                 const FolderIds& folder_ids, ImportReport& report) {
    if (!item.is_login() && !item.is_secure_note()) {
        ++report.unsupported_skipped;
        ++report.skipped;
        report.warnings.push_back(
            fmt::format("跳过不支持的类型（type={}）：{}", item.type, item.name.value_or("(无名)")));
        return;
    }
    const auto title = non_blank(item.name).value_or("");
    // The name is claimed here, before the credential is created, and stays claimed if creation
    // fails.
    const auto name = names.choose(title);
    if (!name) {
        ++report.skipped;
        return;
    }

    auto credential = credential_of(item, report.warnings);
    credential.name = *name;
    if (item.folder_id && folder_ids.contains(*item.folder_id)) credential.folder_id = folder_ids.at(*item.folder_id);
    if (const auto created = credentials_.create(key, credential)) {
        ++report.imported;
        // The parentheses make the increment apply to whichever counter is chosen.
        ++(item.is_login() ? report.login_imported : report.note_imported);
    } else {
        ++report.failed;
        report.warnings.push_back(fmt::format("「{}」入库失败：{}", title, created.error()));
    }
}

}  // namespace tavik::maintenance
