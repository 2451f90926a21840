#include "folder_lock/volume/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/log.h"
#include "encrypted_files/container.h"
#include "folder_lock/volume/deep_paths.h"
#include "folder_lock/volume/volume.h"
#include "folder_lock/volume/volume_files.h"

namespace tavik::folder_lock {
namespace {

constexpr Logger logger{"tavik_lib::services::folder_lock::journal"};
constexpr size_t frame_length_bytes = 4;
constexpr size_t longest_record = 64 << 20;
constexpr size_t staged_check_threads = 4;

/// A record as the journal holds it: its length, then the record sealed.
Result<std::string> framed(const Secret& key, const JournalRecord& record) {
    std::string sealed;
    TRY(encrypted_files::write_cipher_bytes(key, encrypted_files::directory_index_payload, dump_record(record),
                                            sealed));
    std::string bytes(frame_length_bytes, '\0');
    for (size_t i = 0; i < frame_length_bytes; ++i) bytes[i] = static_cast<char>((sealed.size() >> (8 * i)) & 0xff);
    bytes.append(sealed);
    return bytes;
}

/// A path made of plain names only, so that no record can reach outside the volume.
std::optional<fs::path> inside(const fs::path& root, std::string_view relative) {
    fs::path result = root;
    size_t start = 0;
    while (start <= relative.size() && !relative.empty()) {
        const auto end = std::min(relative.find('/', start), relative.size());
        const auto name = relative.substr(start, end - start);
        if (!is_plain_component(name)) return std::nullopt;
        result /= std::string(name);
        start = end + 1;
    }
    return result;
}

std::vector<JournalRecord> read_records(const Secret& key, std::string_view bytes) {
    std::vector<JournalRecord> records;
    size_t at = 0;
    while (bytes.size() - at >= frame_length_bytes) {
        size_t length = 0;
        for (size_t i = 0; i < frame_length_bytes; ++i) length |= size_t(uint8_t(bytes[at + i])) << (8 * i);
        at += frame_length_bytes;
        if (length > longest_record || bytes.size() - at < length) break;
        const auto plaintext = encrypted_files::read_cipher_bytes(key, bytes.substr(at, length));
        if (!plaintext) break;
        auto record = parse_record<JournalRecord>(plaintext->expose());
        if (!record) break;
        records.push_back(std::move(*record));
        at += length;
    }
    if (at != bytes.size()) logger.warn("日志末尾有 {} 字节不完整，已忽略", bytes.size() - at);
    return records;
}

/// What a file's entry says of its content: a blob holds one such version.
struct Version {
    uint64_t s = 0;
    int64_t m = 0;
    std::optional<int64_t> mn;

    bool operator==(const Version&) const = default;
    static Version of(const DirEntry& entry) { return {entry.s, entry.m, entry.mn}; }
};

/// The indexes that a replay changes, read once and saved at the end.
///
/// Without a sync (a program that never fsyncs, then a power loss) the kernel may have written a record before the
/// blob or cipher folder it names, so a record's object may be missing, cut or damaged. Such a record is not applied:
/// a staged blob that is not whole is never renamed over the file's blob, and a file's entry ends with the newest
/// version that its blob holds (what it had before, or nothing for a file whose first blob never got there), whatever
/// later records did with the file; a file left out so gives its name back to the one it was renamed over. What a
/// record removed goes last, once nothing names it. What isn't applied is kept, not deleted: the blobs and the records
/// go into a quarantine folder of their own.
class Replay {
    struct Dropped {
        fs::path folder;
        DirEntry entry;
    };

public:
    Replay(const Secret& key, const fs::path& root) : key_(key), root_(root) {}

    /// Reads every staged blob that the records name, on a few threads, before any record is applied: a sound
    /// journal's replay then costs little more than it did before its blobs were read. Notes the folders' moves.
    void check_staged_blobs(const std::vector<JournalRecord>& records) {
        std::vector<StagedCheck> checks;
        for (size_t number = 0; number < records.size(); ++number) {
            const auto& record = records[number];
            for (const auto& step : record.steps) {
                if (!step.from || !step.to) continue;
                const auto* put = put_of(record, *step.to);
                if (put && put->k == DirEntryKind::Dir) folder_moves_.push_back({number, *step.from, *step.to});
                const auto source = inside(root_, *step.from);
                if (put && source && source->filename() != put->i) checks.push_back({*source, put->s, {}});
            }
        }
        const size_t threads = std::min<size_t>(staged_check_threads, (checks.size() + 63) / 64);
        {
            std::vector<std::jthread> checkers;
            for (size_t t = 0; t < threads; ++t) {
                checkers.emplace_back([&, t] {
                    for (size_t i = t; i < checks.size(); i += threads) {
                        checks[i].whole = check_staged_blob(checks[i].path, checks[i].size);
                    }
                });
            }
        }
        for (auto& check : checks) staged_checks_.insert_or_assign(check.path.native(), std::move(check));
    }

    Status apply(JournalRecord record) {
        record_number_ = records_.size();
        for (const auto& step : record.steps) TRY(apply(record, step));
        records_.push_back(std::move(record));
        return {};
    }

    /// Gives each entry that a record changed the version that its blob holds, and each cipher folder entry that
    /// a record made its folder, before the indexes are saved.
    Status settle() {
        std::vector<Dropped> dropped_files;
        for (auto& [folder, index] : indexes_) {
            if (!is_folder_deep(folder)) continue;
            std::vector<std::string> dropped;
            for (auto& entry : index.e) {
                if (entry.k == DirEntryKind::Dir) {
                    if (made_folders_.contains(entry.i) && !is_folder_deep(folder / entry.i)) {
                        logger.warn("{}: {}", folder / entry.i, std::strerror(ENOENT));
                        keep_records_of(entry.i);
                        dropped.push_back(entry.i);
                    }
                    continue;
                }
                const auto versions = versions_.find(entry.i);
                if (versions == versions_.end()) continue;
                // Read whole as it came in, or as a saved index has it (its blobs were synced before it was): a
                // record that only renamed the file or changed its mode costs no reading.
                if (const auto checked = checked_.find(entry.i);
                    checked != checked_.end() && checked->second == Version::of(entry)) {
                    continue;
                }
                if (const auto before = saved_.find(entry.i); before != saved_.end() &&
                                                              before->second == Version::of(entry) &&
                                                              length_fits(folder / entry.i, entry.s)) {
                    continue;
                }
                const auto held = TRY(version_held(folder, entry, versions->second));
                if (held == std::optional{Version::of(entry)}) continue;
                if (held && std::ranges::find(versions->second, *held) == versions->second.end()) {
                    // Newer than what the records say: nothing is set back, and no record is kept.
                    logger.warn("{}: 索引和日志都没有记下它的这个版本（{} 字节），按密文本身恢复", folder / entry.i,
                                held->s);
                } else {
                    keep_records_of(entry.i);
                }
                if (held) {
                    entry.s = held->s;
                    entry.m = held->m;
                    entry.mn = held->mn;
                } else {
                    dropped.push_back(entry.i);
                    dropped_files.push_back({folder, entry});
                    if (exists_deep(folder / entry.i)) TRY(move_to_quarantine(folder / entry.i, quarantine()));
                }
            }
            std::erase_if(index.e, [&](const DirEntry& entry) {
                return std::find(dropped.begin(), dropped.end(), entry.i) != dropped.end();
            });
        }
        TRY(set_back(dropped_files));
        return keep_records();
    }

    /// Every other file of the volume whose blob is not of the length its entry gives: earlier releases renamed a
    /// rewrite over the file's own blob before its record was durable, so that the blob holds a version that nothing
    /// names. Only a stat per file, after a crash.
    Status settle_unrecorded(const fs::path& folder) {
        std::shared_ptr<const DirIndex> loaded;
        const DirIndex* index = nullptr;
        if (const auto held = indexes_.find(folder); held != indexes_.end()) {
            index = &held->second;
        } else {
            loaded = TRY(load_dir_index(key_, folder));
            index = loaded.get();
        }
        walked_.push_back(folder);
        std::vector<std::pair<std::string, Version>> found;
        std::vector<fs::path> below;
        for (const auto& entry : index->e) {
            if (entry.k == DirEntryKind::Dir) {
                if (is_folder_deep(folder / entry.i)) {
                    present_.insert(entry.i);
                    below.push_back(folder / entry.i);
                } else {
                    missing_.try_emplace(entry.i, folder);
                }
                continue;
            }
            if (!exists_deep(folder / entry.i)) {
                missing_.try_emplace(entry.i, folder);
                continue;
            }
            present_.insert(entry.i);
            if (versions_.contains(entry.i) || length_fits(folder / entry.i, entry.s)) continue;
            auto blob = open_entry(folder, entry.i, O_RDONLY);
            if (!blob) continue;
            if (const auto own = version_of_its_own(*blob, entry)) {
                logger.warn("{}: 索引没有记下它的这个版本（{} 字节），按密文本身恢复", folder / entry.i, own->s);
                found.emplace_back(entry.i, *own);
            } else if (const auto appended = appended_past(folder / entry.i, *blob, entry.s);
                       appended && *appended != entry.s) {
                found.emplace_back(entry.i, Version{*appended, entry.m, entry.mn});
            }
        }
        if (!found.empty()) {
            auto* copy = TRY(index_of(folder));
            for (auto& entry : copy->e) {
                for (const auto& [id, version] : found) {
                    if (entry.i == id) entry.s = version.s;
                }
            }
        }
        for (const auto& folder_below : below) TRY(settle_unrecorded(folder_below));
        return {};
    }

    /// An object whose move to another folder reached the disk before the move's record did (a commit of the disk
    /// between the two, another program's fsync): the index names it where it was, and it lies where it went, named by
    /// nothing. It goes back to where the index names it, as before that move, which no sync had promised. Every
    /// cipher folder is listed, but only after a crash that left an entry without its object.
    Status bring_back_moved() {
        for (size_t at = 0; at < walked_.size() && !missing_.empty(); ++at) {
            const auto folder = walked_[at];
            for (const auto& name : TRY(TRY(FolderHandle::open(folder)).names())) {
                const auto wanted = missing_.find(name);
                if (wanted == missing_.end() || wanted->second == folder || present_.contains(name)) continue;
                const auto back = wanted->second / name;
                missing_.erase(wanted);
                if (rename_deep(folder / name, back) != 0) {
                    return io_error("重放日志时移动 {} → {} 失败: {}", folder / name, back, std::strerror(errno));
                }
                logger.warn("{}: 移到这里的记录没有写到磁盘，移回 {}", folder / name, back.parent_path());
                forget_cached_indexes_below(folder / name);
                moved_below(folder / name, back);
                if (is_folder_deep(back)) TRY(settle_unrecorded(back));
            }
        }
        return {};
    }

    /// Saves the indexes, then removes what the records retired and no entry names now: until the indexes are
    /// saved, the journal still names it.
    Status save() {
        std::vector<fs::path> removed;
        for (const auto& [relative, number] : removals_) {
            record_number_ = number;
            const auto object = inside(root_, located(relative, true));
            if (!object || !exists_deep(*object)) continue;
            const auto folder = object->parent_path();
            if (is_folder_deep(folder) && names(*TRY(index_of(folder)), object->filename().native())) {
                continue;  // Set back: what took its name never reached the disk whole.
            }
            removed.push_back(*object);
        }
        for (const auto& object : removed) {
            std::erase_if(indexes_, [&](const auto& held) { return is_at_or_below(held.first, object); });
        }
        // Durable before an index names the shorter size: a mount that reads the blob by that size finds it so.
        for (const auto& [path, length] : cuts_) {
            auto blob = open_file_deep(path, O_WRONLY);
            if (!blob) continue;
            if (ftruncate(blob->get(), static_cast<off_t>(length)) != 0 || fdatasync(blob->get()) != 0) {
                return io_error("重放日志时截短 {} 失败: {}", path, std::strerror(errno));
            }
        }
        for (const auto& [folder, index] : indexes_) {
            if (is_folder_deep(folder)) TRY(save_dir_index(key_, folder, index));
        }
        for (const auto& object : removed) {
            forget_cached_indexes_below(object);
            if (const auto gone = remove_tree_deep(object); !gone) {
                logger.warn("重放日志时删除 {} 失败: {}", object, gone.error().message());
            }
        }
        return {};
    }

private:
    Status apply(const JournalRecord& record, const JournalStep& step) {
        if (step.from && step.to) return move(record, *step.from, *step.to);
        // Removed at the end, and only if nothing names it then: what took its name may not be whole.
        if (step.rm) {
            removals_.emplace_back(*step.rm, record_number_);
            return {};
        }
        const auto folder = inside(root_, located(step.d, true));
        if (!folder || !is_folder_deep(*folder)) return {};  // Its folder went later; so did what it held.
        auto* index = TRY(index_of(*folder));
        if (step.put) {
            TRY(note_put(record, *step.put));
            const auto* there = index->find(step.put->n);
            if (there != nullptr && there->i != step.put->i && there->k == DirEntryKind::File &&
                step.put->k == DirEntryKind::File) {
                displaced_[step.put->i].push_back({*folder, *there});
            }
            index->upsert(*step.put);
        }
        if (step.del) std::erase_if(index->e, [&](const DirEntry& entry) { return entry.n == *step.del; });
        return {};
    }

    /// Each version of a file that a record may have given it, oldest first, starting with what the indexes had.
    Status note_put(const JournalRecord& record, const DirEntry& put) {
        records_of_[put.i].push_back(record_number_);
        if (put.k == DirEntryKind::Dir) {
            if (!saved_.contains(put.i)) made_folders_.insert(put.i);
            return {};
        }
        auto& versions = versions_[put.i];
        if (versions.empty()) {
            TRY(load_folder_moved_from(record, put.i));
            if (const auto before = saved_.find(put.i); before != saved_.end()) versions.push_back(before->second);
        }
        const auto version = Version::of(put);
        if (versions.empty() || versions.back() != version) versions.push_back(version);
        return {};
    }

    /// A move between folders names the entry's old folder, whose index says what the file had.
    Status load_folder_moved_from(const JournalRecord& record, std::string_view id) {
        for (const auto& step : record.steps) {
            if (!step.from || !step.to || fs::path(*step.from).filename() != id) continue;
            const auto source = inside(root_, located(*step.from, false));
            if (source && is_folder_deep(source->parent_path())) TRY(index_of(source->parent_path()));
        }
        return {};
    }

    /// The newest of the versions that the blob holds whole, or none.
    Result<std::optional<Version>> version_held(const fs::path& folder, const DirEntry& entry,
                                                const std::vector<Version>& versions) {
        auto blob = open_entry(folder, entry.i, O_RDONLY);
        if (!blob) {
            if (blob.error().kind != ErrorKind::NotFound) return fail(blob.error());
            logger.warn("{}: {}", folder / entry.i, blob.error().message());
            return std::nullopt;
        }
        // The entry as the records left it first: a sound journal reads each blob once.
        const auto as_left = check_blob(key_, *blob, entry.s);
        if (as_left) return std::optional{Version::of(entry)};
        logger.warn("{}: {}", folder / entry.i, as_left.error().message());
        for (auto version = versions.rbegin(); version != versions.rend(); ++version) {
            if (version->s != entry.s && check_blob(key_, *blob, version->s)) return std::optional{*version};
        }
        if (auto own = version_of_its_own(*blob, entry)) return own;
        // Chunks appended to the blob itself past a size that a record names, and not all whole, or never named.
        for (auto version = versions.rbegin(); version != versions.rend(); ++version) {
            if (const auto appended = appended_past(folder / entry.i, *blob, version->s)) {
                return std::optional{Version{*appended, version->m, version->mn}};
            }
        }
        return std::nullopt;
    }

    /// A write-back appends to a file's own blob when it only adds to a version that ends at a chunk's end: until
    /// its record is durable, the blob goes on past what the records name. The file is that version and whatever
    /// sound chunks follow it, up to the first that isn't whole: the blob is cut there before the indexes are saved,
    /// so nothing that can still be read goes, and a rewrite that an earlier release renamed over its own blob, which
    /// can end at a chunk's end too, is kept whole.
    std::optional<uint64_t> appended_past(const fs::path& path, const UniqueFd& blob, uint64_t size) {
        const auto sound = sound_length_past(key_, blob, size);
        if (!sound) return std::nullopt;
        const auto length = encrypted_files::container_length(*sound);
        if (size_of(blob).value_or(length) > length) {
            logger.warn("{}: 密文在 {} 字节之后的数据块不完整，截到完整的部分为止（记下的版本 {} 字节）", path, *sound,
                        size);
            cuts_.insert_or_assign(path.native(), length);
        }
        return *sound;
    }

    /// A blob that holds a whole container of a size that no index or record names: a version whose record never
    /// reached the disk, put in place by a rename over the file's own blob, as mounts of earlier releases wrote them
    /// back. Only one that ends with a short chunk: a cut at a chunk's end looks whole, a cut inside one never does.
    std::optional<Version> version_of_its_own(const UniqueFd& blob, const DirEntry& entry) const {
        const auto length = size_of(blob);
        if (!length) return std::nullopt;
        const auto holds = encrypted_files::container_plaintext_length(*length);
        if (!holds || *holds % encrypted_files::chunk_plaintext_size == 0) return std::nullopt;
        if (!check_blob(key_, blob, *holds)) return std::nullopt;
        return Version{*holds, entry.m, entry.mn};
    }

    Result<DirIndex*> index_of(const fs::path& folder) {
        auto found = indexes_.find(folder);
        if (found == indexes_.end()) {
            found = indexes_.emplace(folder, TRY(load_dir_index_copy(key_, folder))).first;
            // Blob ids are unique in a volume: what the saved indexes said of each, wherever it was.
            for (const auto& entry : found->second.e) saved_.try_emplace(entry.i, Version::of(entry));
        }
        return &found->second;
    }

    Status move(const JournalRecord& record, std::string_view from, std::string_view to) {
        const auto source = inside(root_, located(from, false));
        const auto slash = to.rfind('/');
        const auto target = slash == std::string_view::npos
                                ? inside(root_, to)
                                : inside(root_, located(to.substr(0, slash), true) + std::string(to.substr(slash)));
        // Where the object is now is where it ended: replaying its moves from there ends there again. A move into a
        // folder that is gone since can't have been its last one, as it can only have left before that folder went.
        if (!source || !target || !exists_deep(*source) || !is_folder_deep(target->parent_path())) return {};
        // A write-back names a staged blob under another name: it replaces the file's blob only if whole.
        if (source->filename() != target->filename()) {
            if (const auto* put = put_of(record, to)) {
                const auto checked = staged_checks_.find(source->native());
                const auto whole = checked != staged_checks_.end() && checked->second.size == put->s
                                       ? checked->second.whole
                                       : check_staged_blob(*source, put->s);
                if (!whole) {
                    logger.warn("重放日志时移动 {} → {} 失败: {}", from, to, whole.error().message());
                    kept_.insert(record_number_);
                    checked_.erase(put->i);
                    return move_to_quarantine(*source, quarantine());
                }
                checked_[put->i] = Version::of(*put);
            }
        }
        if (rename_deep(*source, *target) != 0) {
            return io_error("重放日志时移动 {} → {} 失败: {}", from, to, std::strerror(errno));
        }
        forget_cached_indexes_below(*source);
        moved_below(*source, *target);
        return {};
    }

    /// Where what the record being applied names at `path` (relative to the root) lies now. Records name cipher
    /// folders by their paths, and a later record may have moved a folder at or above it, which its rename may have
    /// reached the disk before the power loss: followed through each later move in turn, it is where one of them left
    /// it. Ids are unique in a volume, so that what is found there is what the record named. `self`: the moves of the
    /// named folder itself count too, not only those of the folders above it (an object's own moves are replayed).
    std::string located(std::string_view path, bool self) const {
        std::string at(path);
        const auto there = [&] {
            const auto full = inside(root_, at);
            return full && exists_deep(*full);
        };
        if (at.empty() || there()) return at;
        const auto later = std::ranges::upper_bound(folder_moves_, record_number_, {}, &FolderMove::record);
        for (auto move = later; move != folder_moves_.end(); ++move) {
            const bool below =
                at.size() > move->from.size() && at.starts_with(move->from) && at[move->from.size()] == '/';
            if (!below && !(self && at == move->from)) continue;
            at = move->to + at.substr(move->from.size());
            if (there()) return at;
        }
        return std::string(path);
    }

    /// The indexes held, and what they displaced, follow a cipher folder that the replay moved.
    void moved_below(const fs::path& from, const fs::path& to) {
        const auto moved = [&](const fs::path& path) {
            return fs::path(to.native() + path.native().substr(from.native().size()));
        };
        for (auto held = indexes_.begin(); held != indexes_.end();) {
            if (!is_at_or_below(held->first, from)) {
                ++held;
                continue;
            }
            auto node = indexes_.extract(held++);
            node.key() = moved(node.key());
            indexes_.insert_or_assign(node.key(), std::move(node.mapped()));
        }
        for (auto& [id, candidates] : displaced_) {
            for (auto& [folder, entry] : candidates) {
                if (is_at_or_below(folder, from)) folder = moved(folder);
            }
        }
    }

    /// The entry that a record puts for the object at `path`.
    static const DirEntry* put_of(const JournalRecord& record, std::string_view path) {
        const auto slash = path.rfind('/');
        const auto folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
        const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        for (const auto& step : record.steps) {
            if (step.put && step.put->i == name && step.d == folder) return &*step.put;
        }
        return nullptr;
    }

    static bool names(const DirIndex& index, std::string_view id) {
        return std::ranges::any_of(index.e, [&](const DirEntry& entry) { return entry.i == id; });
    }

    static bool is_at_or_below(const fs::path& path, const fs::path& object) {
        const auto& text = path.native();
        const auto& top = object.native();
        return text.starts_with(top) && (text.size() == top.size() || text[top.size()] == '/');
    }

    /// Each file dropped for want of a whole blob gives its name back to the file it displaced, as before the
    /// record that renamed it over that one, when that file's own blob holds one of its versions and nothing names
    /// it; failing that, to the one that file displaced, and so on. The file stays as the later records left it, in
    /// the folder they moved it to (its fallback's blob goes there too), under their name and mode, with the content
    /// of the version it falls back to: an earlier version of itself, rewritten since, or the file that it was saved
    /// over by rename.
    Status set_back(const std::vector<Dropped>& dropped) {
        std::unordered_set<std::string> named;
        for (const auto& [folder, index] : indexes_) {
            for (const auto& entry : index.e) named.insert(entry.i);
        }
        for (const auto& file : dropped) TRY(set_back_one(file.entry.i, file, named));
        return {};
    }

    Result<bool> set_back_one(const std::string& id, const Dropped& dropped, std::unordered_set<std::string>& named) {
        const auto found = displaced_.find(id);
        if (found == displaced_.end()) return false;
        // Taken out, so that a chain is walked once however its ids are met.
        const auto candidates = std::move(found->second);
        displaced_.erase(found);
        for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
            auto [folder, entry] = *candidate;
            if (named.contains(entry.i) || !is_folder_deep(folder)) continue;
            const auto versions = versions_.find(entry.i);
            const auto held = TRY(version_held(
                folder, entry, versions == versions_.end() ? std::vector{Version::of(entry)} : versions->second));
            // It takes the place that the later records gave the file, a folder that a durable record moved it to
            // included.
            auto later = dropped.entry;
            later.i = entry.i;
            entry = std::move(later);
            auto* index = TRY(index_of(dropped.folder));
            if (index->find(entry.n) != nullptr) continue;
            if (!held) {
                if (TRY(set_back_one(entry.i, dropped, named))) return true;
                continue;
            }
            if (folder != dropped.folder && rename_deep(folder / entry.i, dropped.folder / entry.i) != 0) {
                return io_error("重放日志时移动 {} → {} 失败: {}", folder / entry.i, dropped.folder / entry.i,
                                std::strerror(errno));
            }
            entry.s = held->s;
            entry.m = held->m;
            entry.mn = held->mn;
            logger.warn("{}: 替换它的文件没有完整写到磁盘，恢复为被替换前的版本", dropped.folder / entry.i);
            named.insert(entry.i);
            index->upsert(std::move(entry));
            return true;
        }
        return false;
    }

    /// Whether the blob's length is that of a container of `size` bytes. Earlier releases renamed a rewrite over the
    /// file's own blob before its record was on the disk: a blob of another length holds a version that the saved
    /// index does not name.
    static bool length_fits(const fs::path& blob, uint64_t size) {
        struct stat status {};
        return lstat_deep(blob, status) != 0 ||
               static_cast<uint64_t>(status.st_size) == encrypted_files::container_length(size);
    }

    Status check_staged_blob(const fs::path& path, uint64_t size) const {
        return check_blob(key_, TRY(open_file_deep(path, O_RDONLY)), size);
    }

    void keep_records_of(const std::string& id) {
        for (const auto number : records_of_[id]) kept_.insert(number);
    }

    const fs::path& quarantine() {
        if (quarantine_.empty()) quarantine_ = root_ / quarantine_folder_name / new_blob_id();
        return quarantine_;
    }

    /// The records not applied as they stand, in the journal's own form beside what they named.
    Status keep_records() {
        if (kept_.empty()) return {};
        std::string bytes;
        for (const auto number : kept_) bytes += TRY(framed(key_, records_[number]));
        TRY(create_private_folders(quarantine()));
        TRY(write_file_atomically(quarantine() / journal_file_name, bytes));
        return sync_folder(quarantine());
    }

    const Secret& key_;
    const fs::path& root_;
    std::map<fs::path, DirIndex> indexes_;
    size_t record_number_ = 0;
    std::unordered_map<std::string, Version> saved_;
    std::unordered_map<std::string, std::vector<Version>> versions_;
    struct StagedCheck {
        fs::path path;
        uint64_t size = 0;
        Status whole;
    };
    std::unordered_map<std::string, StagedCheck> staged_checks_;
    /// The version that a staged blob, read whole before it was put in place, holds.
    std::map<std::string, Version> checked_;
    std::set<std::string> made_folders_;
    std::unordered_map<std::string, std::vector<size_t>> records_of_;
    std::vector<JournalRecord> records_;
    std::set<size_t> kept_;
    fs::path quarantine_;
    /// The file entries that a record's put replaced under their name, by the id that took it, oldest first.
    std::unordered_map<std::string, std::vector<std::pair<fs::path, DirEntry>>> displaced_;
    /// What the records removed, each with the number of its record.
    std::vector<std::pair<std::string, size_t>> removals_;
    /// Each move of a cipher folder that the records hold, in their order.
    struct FolderMove {
        size_t record = 0;
        std::string from;
        std::string to;
    };
    std::vector<FolderMove> folder_moves_;
    /// The cipher folders that the indexes lead to, and the objects that an entry names and that aren't where it
    /// names them, with the folder of that entry.
    std::vector<fs::path> walked_;
    std::unordered_map<std::string, fs::path> missing_;
    std::unordered_set<std::string> present_;
    /// Blobs that go on past the version they stand for, with the length that they are cut to.
    std::map<std::string, uint64_t> cuts_;
};

}  // namespace

Result<IndexJournal> IndexJournal::open(const Secret& key, const fs::path& volume_root) {
    auto file = TRY(open_file(volume_root / journal_file_name, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW));
    TRY(sync_folder(volume_root));
    return IndexJournal(key, volume_root, std::move(file));
}

Status IndexJournal::append(const JournalRecord& record) {
    const auto bytes = TRY(framed(key_, record));
    // O_APPEND and a single write: a kill between two records never leaves half of one.
    const auto written = ::write(file_.get(), bytes.data(), bytes.size());
    if (written < 0) return os_error(errno);
    if (static_cast<size_t>(written) != bytes.size()) return io_error("日志写入不完整");
    return {};
}

Status IndexJournal::sync() const {
    if (fdatasync(file_.get()) != 0) return os_error(errno);
    return {};
}

Status IndexJournal::reset() {
    if (ftruncate(file_.get(), 0) != 0) return os_error(errno);
    TRY(sync());
    return drop_sealed();
}

bool IndexJournal::has_sealed() const {
    return path_exists_or_link(root_ / sealed_journal_name);
}

Status IndexJournal::seal() {
    if (has_sealed()) return io_error("上一次保存索引还没有完成");
    TRY(sync());
    if (rename((root_ / journal_file_name).c_str(), (root_ / sealed_journal_name).c_str()) != 0) {
        return os_error(errno);
    }
    auto next = open_file(root_ / journal_file_name, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW);
    if (!next) {
        // Back as it was: the one journal holds everything again.
        rename((root_ / sealed_journal_name).c_str(), (root_ / journal_file_name).c_str());
        return fail(next.error());
    }
    file_ = std::move(*next);
    return sync_folder(root_);
}

Status IndexJournal::drop_sealed() {
    if (unlink((root_ / sealed_journal_name).c_str()) != 0 && errno != ENOENT) return os_error(errno);
    return sync_folder(root_);
}

Result<bool> replay_index_journal(const Secret& key, const fs::path& volume_root) {
    Replay replay(key, volume_root);
    bool found = false;
    std::vector<JournalRecord> records;
    // The sealed journal holds the older changes.
    for (const auto name : {sealed_journal_name, journal_file_name}) {
        auto file = open_entry(volume_root, name, O_RDONLY);
        if (!file && file.error().kind == ErrorKind::NotFound) continue;
        if (!file) return fail(file.error());
        found = true;
        auto read = read_records(key, TRY(read_up_to(*file, std::numeric_limits<size_t>::max() - 1)));
        std::move(read.begin(), read.end(), std::back_inserter(records));
    }
    if (!found) return false;
    const auto replayed = records.size();
    replay.check_staged_blobs(records);
    for (auto& record : records) TRY(replay.apply(std::move(record)));
    TRY(replay.settle());
    TRY(replay.settle_unrecorded(volume_root));
    TRY(replay.bring_back_moved());
    TRY(replay.save());
    TRY(sync_folder(volume_root));
    for (const auto name : {journal_file_name, sealed_journal_name}) {
        if (unlink((volume_root / name).c_str()) != 0 && errno != ENOENT) return os_error(errno);
    }
    TRY(sync_folder(volume_root));
    if (replayed > 0) logger.info("已重放索引日志: {} 条记录 · {}", replayed, volume_root);
    return true;
}

}  // namespace tavik::folder_lock
