/*
 * Builds an encrypted share pack from files, folders and records of encrypted files. Each item
 * becomes a Source with a name, a size and a reader; folders are zipped beside the destination
 * first, and encrypted records are decrypted chunk by chunk as they are read. Names and sizes go
 * into the pack's metadata before any content, so each source must then deliver exactly the size
 * it stated. The pack is written to a staged file that takes its final name only once complete,
 * and the ledger and audit entries follow after that.
 */
#include "share/creation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "archive/compression.h"
#include "archive/made_folders.h"
#include "base/log.h"
#include "base/random.h"
#include "base/staging_folders.h"
#include "base/text.h"
#include "encrypted_files/container.h"
#include "file_lock/disk_room.h"
#include "share/entry_names.h"
#include "share/recipient_code.h"

namespace tavik::share {
namespace {

using file_lock::LockedFile;
using file_lock::LockedFileState;

constexpr Logger logger{"tavik_lib::services::share"};
// Each block read makes one progress report, so 1 GiB gives 16,384 of them.
constexpr size_t read_block = 64 * 1024;
constexpr int last_numbered_name = 999;
constexpr archive::FolderWords pack_folder_words{.cannot = "放不了分享包", .not_opened = "打不开分享包所在的文件夹"};

/// One entry to be: its name, its size as it will be stored, and where its bytes come from. A file that the request
/// holds is read through the request's descriptor, so `file` stays empty.
struct Source {
    std::string name;
    // Fixed when the source is opened and listed in the metadata; `copy_source` fails if the
    // content turns out shorter.
    uint64_t size = 0;
    // On the heap so that the descriptor object keeps its address when the Source is moved into
    // the vector. Declared before `reader`, so it is destroyed, and the file closed, after it.
    std::unique_ptr<UniqueFd> file;
    std::unique_ptr<ByteSource> reader;
};

/// The plaintext of a single encrypted file, one container chunk at a time.
class LockedFileReader final : public ByteSource {
public:
    LockedFileReader(std::unique_ptr<encrypted_files::FileSource> source, encrypted_files::ContainerReader reader)
        : source_(std::move(source)), reader_(std::move(reader)) {}

    // Hands out at most what is left of the current chunk, so a read may return less than asked;
    // `copy_source` goes through `read_fully` for that reason. On the first call the empty
    // `current_` makes it fetch a chunk. An empty chunk marks the end: `ended_` then stops further
    // calls to `next`, and each later read returns 0.
    Result<size_t> read(std::span<char> into) override {
        if (used_ == current_.size() && !ended_) {
            current_ = TRY(reader_.next());
            used_ = 0;
            ended_ = current_.empty();
        }
        const auto count = std::min(into.size(), current_.size() - used_);
        std::copy_n(current_.expose().data() + used_, count, into.data());
        used_ += count;
        return count;
    }

private:
    // Declared before `reader_`, which was opened on it, so that it is destroyed after it.
    std::unique_ptr<encrypted_files::FileSource> source_;
    encrypted_files::ContainerReader reader_;
    Secret current_;
    size_t used_ = 0;
    bool ended_ = false;
};

Result<Source> plain_source(const fs::path& path, std::string name, std::string_view missing_text) {
    if (!is_file(path)) return not_found("{}{}", missing_text, path);
    auto file = std::make_unique<UniqueFd>(TRY(open_file(path, O_RDONLY)));
    // The size is taken from the open descriptor, so it belongs to the file that will be read even
    // if the path is replaced meanwhile.
    const auto size = TRY(size_of(*file));
    auto reader = std::make_unique<encrypted_files::FileSource>(*file);
    return Source{std::move(name), size, std::move(file), std::move(reader)};
}

/// The file that was opened before the person was asked, from its start and at its size of now.
Result<Source> held_source(const gate::HeldFile& held) {
    const auto& file = held.file();
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return os_error(errno);
    if (!S_ISREG(info.st_mode)) return custom_error("内部错误: 打包的不是常规文件: {}", held.path());
    // The offset belongs to the open file, and an earlier read may have moved it; without this the
    // entry could start in the middle.
    if (::lseek(file.get(), 0, SEEK_SET) < 0) return os_error(errno);
    auto name = held.path().filename().string();
    // The reader uses the request's descriptor, so the request must outlive this Source.
    return Source{name.empty() ? "unnamed" : std::move(name), static_cast<uint64_t>(info.st_size), nullptr,
                  std::make_unique<encrypted_files::FileSource>(file)};
}

// A record in the Decrypted state is read as the plain file it now is. Any other is read from its
// container and decrypted in memory, so no plaintext copy is written to disk for it.
Result<Source> record_source(const LockedFile& record, const std::optional<Secret>& key) {
    if (record.state == LockedFileState::Decrypted) {
        return plain_source(file_lock::decrypted_path_of(record), record.original_name,
                            "文件已不在，可能被移动或删除了: ");
    }
    // `create` fetches the key whenever the request holds a Record item, so this fails only if a
    // caller breaks that rule.
    if (!key) return custom_error("内部错误: 缺少单文件主密钥");
    const fs::path container = record.cipher_path;
    if (!is_file(container)) return not_found("密文文件不存在: {}", container);
    auto file = std::make_unique<UniqueFd>(TRY(open_file(container, O_RDONLY)));
    // The plaintext size follows from the container's length, so the entry can be listed before
    // anything is decrypted.
    const auto size = TRY(encrypted_files::container_plaintext_length(TRY(size_of(*file))));
    auto source = std::make_unique<encrypted_files::FileSource>(*file);
    auto reader = TRY(encrypted_files::ContainerReader::open(*key, *source, size));
    return Source{record.original_name, size, std::move(file),
                  std::make_unique<LockedFileReader>(std::move(source), std::move(reader))};
}

/// Zips each folder item into a private folder beside the pack, and says which file stands for it. The folder is
/// held by descriptors, so that the zips, plaintext all of them, are reached and removed wherever the destination is
/// moved meanwhile.
struct Staging {
    explicit Staging(StagingFolder folder) : work(std::move(folder)) {}
    // The exchange leaves the moved-from map empty, so that its destructor does not delete zips
    // that now belong to the new object.
    Staging(Staging&& other) noexcept : work(std::move(other.work)), zips(std::exchange(other.zips, {})) {}
    /// A failure to remove a zip is said; the folder then goes with what is left.
    ~Staging() {
        for (const auto& [index, zip] : zips) {
            const auto name = fmt::format("{}/{}", index, zip.filename().string());
            // The body of a destructor runs before the members go, so the folder is still open
            // here. ENOENT is no failure: a zip is entered in the map before it is written and may
            // never have come to be.
            if (::unlinkat(work.folder().get(), name.c_str(), 0) != 0 && errno != ENOENT) {
                logger.warn("临时压缩包删除失败: {} ({})", work.path() / name,
                            std::error_code(errno, std::generic_category()).message());
            }
        }
    }

    /// Where the zip that stands for the item at `index` is now.
    fs::path reached(size_t index) const {
        return work.reached() / fmt::format("{}", index) / zips.at(index).filename();
    }

    StagingFolder work;
    // Keyed by the item's index in the request. The paths are those at staging time; later uses
    // take only the filename and find the folder through `work`.
    std::map<size_t, fs::path> zips;
};

Failure moved_away(const fs::path& folder, bool zipped = true) {
    return custom_error("打包时目标文件夹 {} 被移走了，已停止打包{}", folder, zipped ? "，临时压缩包已删除" : "");
}

/// The destination's folder, opened once: a link that names a folder leads into it, as it did when it was named.
Result<UniqueFd> hold_folder(const fs::path& folder) {
    UniqueFd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!held) return os_error(errno);
    return held;
}

// Gives nullopt when no item is a folder. A path that does not exist is passed over here, and
// `plain_source` reports it as missing later.
Result<std::optional<Staging>> stage_folders(const SharePackRequest& request, const fs::path& dest_folder,
                                             const UniqueFd& held_dest, const StagingRecords& records,
                                             const PackProgress& progress, std::stop_token stop) {
    std::vector<size_t> folders;
    for (size_t i = 0; i < request.items.size(); ++i) {
        // A held file is packed as it was opened, even when its path names a folder by now.
        const auto& item = request.items[i];
        if (item.kind == ShareItemKind::Path && !request.held.contains(i) && is_folder(item.value))
            folders.push_back(i);
    }
    if (folders.empty()) return std::nullopt;
    Staging staging(TRY(StagingFolder::create_in(held_dest, dest_folder, ".tavik-stage", records)));
    for (size_t done = 0; done < folders.size(); ++done) {
        // Counts the folders finished so far: three folders report 0, 1 and 2 of 3, and then the
        // "pack" phase begins.
        progress("archive", done, folders.size());
        const auto index = folders[done];
        const fs::path folder = fs::absolute(request.items[index].value).lexically_normal();
        auto name = folder.filename().string();
        // "/a/b/" keeps its slash when normalised and so has an empty filename; cutting the last
        // character gives "b". The root "/" leaves nothing even then and is called "folder".
        if (name.empty()) name = fs::path(folder.native().substr(0, folder.native().size() - 1)).filename().string();
        if (name.empty()) name = "folder";
        // Each zip has a folder of its own, so that the entry takes the folder's name whatever else is staged.
        const auto place = fmt::format("{}", index);
        if (::mkdirat(staging.work.folder().get(), place.c_str(), S_IRWXU) != 0) return os_error(errno);
        const auto zip = fmt::format("{}.zip", name);
        // Entered before the zip is written, so that the destructor also removes one left half
        // done by a failure or a stop.
        staging.zips[index] = staging.work.path() / place / zip;
        archive::ArchiveProgressReporter quiet({}, "compress");
        // bsdtar writes in the folder held, wherever the destination is by then, and is stopped once it is moved.
        const auto in_place = [&]() -> Status {
            if (still_there(held_dest, dest_folder)) return {};
            return moved_away(dest_folder);
        };
        TRY(archive::compress_with_tar({folder}, staging.work.for_child() / place / zip, quiet, false, stop,
                                       dest_folder, in_place));
        // Checked once more, since the folder may be moved between the last check during the run
        // and its end.
        TRY(in_place());
    }
    return staging;
}

// Gives one source per item in the order of the request, which becomes the order of the entries.
// Held files are looked up before staged zips and plain paths, so that they are never opened again
// by name.
Result<std::vector<Source>> prepare_sources(const SharePackRequest& request, const std::optional<Staging>& staging,
                                            const file_lock::LockedFiles& ledger, const std::optional<Secret>& key) {
    std::vector<Source> sources;
    for (size_t i = 0; i < request.items.size(); ++i) {
        const auto& item = request.items[i];
        if (item.kind == ShareItemKind::Record) {
            const auto record = TRY(ledger.load(item.value));
            if (!record) return not_found("加密文件记录不存在: {}", item.value);
            sources.push_back(TRY(record_source(*record, key)));
            continue;
        }
        if (const auto held = request.held.find(i); held != request.held.end()) {
            sources.push_back(TRY(held_source(held->second)));
            continue;
        }
        if (staging && staging->zips.contains(i)) {
            // The entry takes the zip's name, such as "photos.zip", but the file is opened where
            // the staging folder is now.
            sources.push_back(TRY(plain_source(staging->reached(i), staging->zips.at(i).filename().string(), "")));
            continue;
        }
        const fs::path path = item.value;
        // `stage_folders` took the paths that were folders when it looked, so this catches one
        // that has become a folder since.
        if (is_folder(path)) return custom_error("内部错误: 文件夹未先压缩就进了打包流程: {}", path);
        auto name = path.filename().string();
        sources.push_back(TRY(plain_source(path, name.empty() ? "unnamed" : name, "文件不存在: ")));
    }
    return sources;
}

Result<std::vector<std::string>> recipient_keys(store::Database& db, const std::vector<std::string>& ids) {
    ShareContacts contacts(db);
    std::vector<std::string> keys;
    for (const auto& id : ids) {
        // `get` finds live contacts only, so a single removed recipient refuses the whole pack
        // before any of it is written.
        const auto contact = TRY(contacts.get(id));
        if (!contact) return not_found("通讯录里没有这个联系人: {}", id);
        keys.push_back(TRY(parse_public_key_hex(contact->public_key)));
    }
    return keys;
}

ShareResult<void> copy_source(Source& source, PackBodyWriter& body, uint64_t& done, uint64_t total,
                              const PackProgress& progress, const std::stop_token& stop) {
    std::string block(read_block, '\0');
    // Reads exactly the stated size: 150,000 bytes come as 65,536, 65,536 and 18,928. Bytes added
    // to the file since are left out, and an empty file skips the loop. `done` runs on across
    // sources, so progress covers the whole pack.
    for (uint64_t remaining = source.size; remaining > 0;) {
        if (stop.stop_requested()) return share_failure(ShareError::from_io(cancelled().value()));
        const auto wanted = static_cast<size_t>(std::min<uint64_t>(remaining, read_block));
        const auto got = TRY_OR(encrypted_files::read_fully(*source.reader, std::span(block.data(), wanted)),
                                share_failure(ShareError::from_io(error)));
        // The file ended before its stated size. Going on would put the next entry's bytes where
        // the metadata expects this one's.
        if (got == 0) {
            return share_failure(ShareError::message(
                fmt::format("「{}」在打包过程中被改动（实际内容比预期少 {} 字节）", source.name, remaining)));
        }
        TRY(body.write(std::string_view(block.data(), got)));
        remaining -= got;
        done += got;
        progress("pack", done, total);
    }
    return {};
}

ShareResult<PackMeta> name_entries(std::vector<Source>& sources) {
    PackMeta meta;
    EntryNaming naming;
    for (auto& source : sources) {
        // The name is made acceptable first and unique second, as two different names may become
        // the same in the first step.
        source.name = naming.take(TRY(safe_entry_name(source.name)));
        meta.entries.push_back({source.name, source.size});
    }
    return meta;
}

ShareResult<void> write_pack(ByteSink& sink, const Secret& passphrase, std::vector<std::string> keys, PackMeta& meta,
                             std::vector<Source>& sources, KdfCosts costs, const PackProgress& progress,
                             const std::stop_token& stop) {
    if (keys.size() > max_recipients) {
        return share_failure(ShareError::message(fmt::format("收件人太多（最多 {} 个）", max_recipients)));
    }
    auto body = TRY(start_share_pack(sink, {passphrase, std::move(keys), meta, costs}));
    const auto total = total_entry_size(meta.entries);
    uint64_t done = 0;
    progress("pack", 0, total);
    // The sources are written in the order of `meta.entries`, with nothing passed between them, so
    // neither list may be reordered after `name_entries`.
    for (auto& source : sources) TRY(copy_source(source, *body, done, total, progress, stop));
    return body->finish();
}

std::string display_name_of(const fs::path& dest) {
    const auto name = dest.filename().string();
    return name.empty() ? "分享包" : name;
}

}  // namespace

// Numbers a name that is already taken: a second "report.pdf" becomes "report (2).pdf" and a third
// "report (3).pdf". The number goes before the last dot, so "a.tar.gz" gives "a.tar (2).gz", while
// a leading dot does not count and ".profile" gives ".profile (2)". Candidates are also checked
// against the names taken so far, so use one object for each pack.
std::string EntryNaming::take(const std::string& name) {
    auto chosen = name;
    if (is_one_of(chosen, taken_)) {
        const auto dot = name.rfind('.');
        const auto split = dot == std::string::npos || dot == 0 ? name.size() : dot;
        for (int n = 2; n <= last_numbered_name; ++n) {
            auto candidate = fmt::format("{} ({}){}", name.substr(0, split), n, name.substr(split));
            if (!is_one_of(candidate, taken_)) {
                chosen = std::move(candidate);
                break;
            }
        }
    }
    taken_.push_back(chosen);
    return chosen;
}

Result<SharePack> PackCreation::create(const SharePackRequest& request, const PackProgress& given_progress,
                                       const std::optional<std::string>& audit_caller, std::stop_token stop) const {
    const auto started = std::chrono::steady_clock::now();
    // An empty callback would throw when called, so it is replaced by one that does nothing.
    const PackProgress progress = given_progress ? given_progress : [](std::string_view, uint64_t, uint64_t) {};
    if (request.items.empty()) return invalid_input("至少要选一个文件");
    const fs::path dest = request.dest;
    // A link counts as existing even when its target does not.
    if (path_exists_or_link(dest)) return invalid_input("目标文件已存在: {}", dest);
    // A relative one would land wherever the program happened to start, and its folders be made there.
    if (!dest.is_absolute()) return invalid_input("目标路径必须是绝对路径: {}", dest);
    // Counts characters, not bytes: "密码" is 2 here, though it takes 6 bytes in UTF-8.
    if (char_count(request.passphrase.expose()) < min_passphrase_chars) {
        return fail(ShareError::message(fmt::format("口令太短（至少 {} 个字符）", min_passphrase_chars)));
    }
    const auto dest_folder = fs::absolute(dest).parent_path();
    // The folders made for the pack go again with a pack that is refused.
    auto made = TRY(archive::MadeFolders::make(dest_folder, pack_folder_words));
    const auto held_dest = TRY(hold_folder(dest_folder));

    std::optional<Secret> key;
    // The master key is fetched only when a Record item needs it, so other packs do not depend on
    // it.
    if (std::ranges::any_of(request.items, [](const auto& item) { return item.kind == ShareItemKind::Record; })) {
        key = TRY(keys.single_file_master_key());
    }
    // Must live until the pack is written, since the sources read from its zips. It is declared
    // after `made` and `held_dest` and so is destroyed before them. The local name hides the
    // member, hence `this->staging` for the records.
    const auto staging = TRY(stage_folders(request, dest_folder, held_dest, this->staging, progress, stop));
    auto sources = TRY(prepare_sources(request, staging, file_lock::LockedFiles(db), key));
    auto recipients = TRY(recipient_keys(db, request.recipient_ids));
    // Counted now because the keys are moved into `write_pack` below.
    const auto recipient_count = recipients.size();

    auto meta = TRY(name_entries(sources));
    meta.note = request.note;
    meta.expires_at = request.expires_at;
    meta.created_at = format_local(clock.unix_seconds(), "%Y-%m-%d %H:%M:%S");
    meta.app_version = app_version;

    // The body is sealed in chunks as a container is, which gives its size closely enough.
    TRY(file_lock::require_room(dest_folder, encrypted_files::container_length(total_entry_size(meta.entries)),
                                "打包"));
    // Run as a lambda so that a failure at any step first destroys the staged file and then comes
    // out as one status to examine.
    const auto written = [&]() -> Status {
        auto staged = TRY(StagedFile::create_beside(dest, this->staging));
        encrypted_files::StreamingFileSink sink(staged.file());
        file_lock::FloorGuardedSink guarded(sink, dest_folder, "打包");
        TRY(write_pack(guarded, request.passphrase, std::move(recipients), meta, sources, costs, progress, stop));
        // Flushed before the commit, so that the file is whole when it takes its final name.
        TRY(sink.flush());
        return staged.commit_new();
    }();
    // When the destination folder has been moved, that explains the failure better than the write
    // error does, so it is reported instead.
    if (!written && !still_there(held_dest, dest_folder)) return moved_away(dest_folder, staging.has_value());
    TRY(written);
    made.keep();

    // The sum of the entries' plaintext sizes, not the length of the pack file.
    const auto size = total_entry_size(meta.entries);
    SharePack pack{
        .id = new_uuid(),
        .pack_path = dest.string(),
        .display_name = display_name_of(dest),
        .item_count = static_cast<int64_t>(meta.entries.size()),
        .size_bytes = static_cast<int64_t>(size),
        .recipient_note = request.recipient_note,
        .recipient_count = static_cast<int64_t>(recipient_count),
        .password_hint = request.password_hint,
        .expires_at = request.expires_at,
    };
    ShareLedger ledger(db);
    // The pack already exists by now, so a failed ledger entry is logged and not returned as a
    // failure of the whole.
    if (const auto inserted = ledger.insert(pack); !inserted) {
        logger.error("分享包已生成但台账写入失败 [{}]: {}", pack.pack_path, inserted.error().message());
    }
    // Without a caller no audit entry is written. The summary holds counts and the recipient note
    // but not the passphrase, and a failed write is ignored.
    if (audit_caller) {
        const auto elapsed = std::chrono::steady_clock::now() - started;
        (void)store::AuditWriter(db, clock).insert_audit_log({
            .capability_name = "share_pack_create",
            .caller = audit_caller,
            .input_summary = Json{{"itemCount", pack.item_count},
                                  {"sizeBytes", pack.size_bytes},
                                  {"recipient", pack.recipient_note ? Json(*pack.recipient_note) : Json()}},
            .response_summary = pack.pack_path,
            .duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(),
        });
    }
    // Returns the stored row, or the pack as built here when the ledger has none, as after a
    // failed insert.
    return TRY(ledger.get(pack.id)).value_or(pack);
}

}  // namespace tavik::share
