/*
 * Opens a pack file in three depths. Inspecting reads just the header and slot table; checking
 * opens a key slot and the metadata, then drops everything; extracting goes on to write the
 * entries. The last two share open_received, which decides between identity and passphrase and
 * returns the open file, its source and the pack together, because the pack's body is still read
 * from that file later.
 */
#include "share/receiving.h"

#include "archive/made_folders.h"

#include <fcntl.h>

#include "base/text.h"

namespace tavik::share {
namespace {

/// An opened pack goes on reading from its file, so both stay where they are.
struct OpenedFile {
    // Members are destroyed last to first, so the pack goes before the source it reads and the
    // source before its file. Moving the struct moves pointers only, which leaves the pointed-to
    // objects in place.
    std::unique_ptr<UniqueFd> file;
    std::unique_ptr<encrypted_files::FileSource> source;
    OpenedPack pack;
};

Failure unreadable_pack(const AppError& error, const fs::path& path) {
    return archive::in_our_words(error, fmt::format("读不了 {}", path));
}

Result<OpenedFile> open_with(const fs::path& path, const Secret* passphrase, const Secret* identity) {
    auto file = std::make_unique<UniqueFd>(TRY_OR(open_file(path, O_RDONLY), unreadable_pack(error, path)));
    auto source = std::make_unique<encrypted_files::FileSource>(*file);
    auto pack = TRY(open_share_pack(*source, passphrase, identity));
    return OpenedFile{std::move(file), std::move(source), std::move(pack)};
}

Result<OpenedFile> open_received(const fs::path& path, const Secret& passphrase,
                                 const std::optional<Secret>& identity) {
    if (identity) {
        auto opened = open_with(path, nullptr, &*identity);
        // Any failure of the identity, not just a missing slot, leads to the passphrase when there
        // is one. The second attempt opens the file anew, so it reads from the first byte, and its
        // error is the one reported.
        if (opened || passphrase.empty()) return opened;
    } else if (passphrase.empty()) {
        return invalid_input("请输入口令 —— 本机还没有收件人身份，无法免口令打开");
    }
    return open_with(path, &passphrase, nullptr);
}

}  // namespace

Result<SharePackInfo> inspect_share_pack(const fs::path& path) {
    const auto file = TRY_OR(open_file(path, O_RDONLY), unreadable_pack(error, path));
    const auto size = TRY(size_of(file));
    encrypted_files::FileSource source(file);
    const auto head = TRY(read_pack_header(source));
    const bool passphrase = std::ranges::any_of(
        head.slots, [](const KeySlot& slot) { return slot.kind == static_cast<uint8_t>(SlotKind::Passphrase); });
    return SharePackInfo{head.header.version, passphrase, size};
}

Result<void> check_share_pack(const fs::path& path, const Secret& passphrase, const std::optional<Secret>& identity) {
    // The opened pack is dropped at once, which closes the file. The body has been read only up to
    // the first entry, so damage in the entries' bytes does not show here.
    TRY(open_received(path, passphrase, identity));
    return {};
}

Result<ShareExtractResult> extract_share_pack(const fs::path& path, const Secret& passphrase,
                                              const std::optional<Secret>& identity, const fs::path& folder,
                                              const ExtractProgress& progress, const StagingRecords& staging,
                                              std::stop_token stop) {
    auto opened = TRY(open_received(path, passphrase, identity));
    const auto& meta = opened.pack.meta;
    // The total is the sum of the sizes declared in the metadata, not a count of bytes written.
    ShareExtractResult result{{}, meta.note, meta.expires_at, meta.created_at, total_entry_size(meta.entries)};
    for (const auto& written : TRY(extract_entries(opened.pack, folder, progress, staging, std::move(stop)))) {
        result.paths.push_back(to_utf8_lossy(written.native()));
    }
    return result;
}

}  // namespace tavik::share
