// Changes to the tree: new files and folders, removals and renames, each journalled before it is answered.

#include "folder_lock/mount/volume_fs_records.h"

namespace tavik::folder_lock::mount {

using namespace detail;

FsResult<std::pair<Attributes, OpenFile>> VolumeFs::create(Ino parent, std::string_view name, uint32_t mode,
                                                           bool exclusive) {
    touch_fs_activity();
    std::unique_lock lock(mutex_);
    if (const int refused = name_refusal(name)) return tl::unexpected(refused);
    auto* parent_node = TRY(folder_node(parent));
    auto* folder = TRY(folder_of(*parent_node));
    if (const auto* existing = folder->find(name)) {
        if (exclusive) return tl::unexpected(EEXIST);
        if (existing->k == DirEntryKind::Dir) return tl::unexpected(EISDIR);
        auto& found = remember(*existing, parent);
        ++found.lookups;
        auto opened = TRY(load(found, lock));
        const auto* entry = TRY(entry_of(*node(opened.ino)));
        return std::pair{attributes_of(*node(opened.ino), entry), opened};
    }
    const auto folder_path = cipher_path(*parent_node);
    const auto now = now_ns();
    DirEntry entry{std::string(name),     new_blob_id(), DirEntryKind::File, 0, 0, now / nanoseconds_per_second,
                   mode & permission_bits};
    set_modified_ns(entry, now);
    entry.an = entry.tn = now;
    // Journalled with its blob at its first write-back, at the latest when it is closed: a file that no close
    // returned for needs no record, and one record instead of two halves the cost of filling a folder.
    TRY(taking_changes());
    unwritten_.insert(entry.i);
    folder->put(entry);
    touch_folder(*parent_node, now);
    auto& created = remember(entry, parent);
    ++created.lookups;
    ++created.opens;
    created.buffer = std::make_shared<FileBuffer>();
    created.buffer->without_blob = true;
    return std::pair{attributes_of(created, &entry), OpenFile{inos_.at(entry.i), created.buffer}};
}

FsResult<Attributes> VolumeFs::make_folder(Ino parent, std::string_view name, uint32_t mode) {
    const std::lock_guard lock(mutex_);
    TRY(taking_changes());
    if (const int refused = name_refusal(name)) return tl::unexpected(refused);
    auto* parent_node = TRY(folder_node(parent));
    auto* folder = TRY(folder_of(*parent_node));
    if (folder->find(name) != nullptr) return tl::unexpected(EEXIST);
    if (depth_of(*parent_node) >= deepest_) return tl::unexpected(ENAMETOOLONG);
    const auto folder_path = cipher_path(*parent_node);
    const auto now = now_ns();
    // A folder made in a set-group-id folder is one too, as on the kernel's own file systems.
    const uint32_t parent_mode =
        parent_node->id.empty() ? root_mode_ : TRY(entry_of(*parent_node))->p.value_or(default_folder_mode);
    const uint32_t inherited = parent_mode & S_ISGID;
    DirEntry entry{std::string(name),
                   new_blob_id(),
                   DirEntryKind::Dir,
                   0,
                   0,
                   now / nanoseconds_per_second,
                   (mode & permission_bits) | inherited};
    set_modified_ns(entry, now);
    entry.an = entry.tn = now;
    if (mkdir_deep(folder_path / entry.i, private_folder_mode) != 0) return tl::unexpected(errno);
    TRY(commit(folder, {{put(relative(folder_path), entry)}}));
    folder->put(entry);
    touch_folder(*parent_node, now);
    folders_.emplace(entry.i, std::make_unique<Folder>());
    auto& created = remember(entry, parent);
    ++created.lookups;
    // The record names the cipher folder: it and its parent's entry of it are synced before the record is.
    note_folder_changed(inos_.at(entry.i));
    note_folder_changed(parent);
    return attributes_of(created, &entry);
}

FsStatus VolumeFs::remove_file(Ino parent, std::string_view name) {
    const std::lock_guard lock(mutex_);
    TRY(taking_changes());
    auto* parent_node = TRY(folder_node(parent));
    auto* folder = TRY(folder_of(*parent_node));
    const auto* entry = folder->find(name);
    if (entry == nullptr) return tl::unexpected(ENOENT);
    if (entry->k == DirEntryKind::Dir) return tl::unexpected(EISDIR);
    const auto id = entry->i;
    const auto folder_path = cipher_path(*parent_node);
    TRY(commit(folder, {{del(relative(folder_path), std::string(name)), remove_object(relative(folder_path / id))}}));
    folder->erase(name);
    touch_folder(*parent_node, now_ns());
    unwritten_.erase(id);
    unsynced_.erase(id);
    if (const auto ino = inos_.find(id); ino != inos_.end()) {
        if (auto* found = node(ino->second)) found->unlinked = true;
    }
    retire(parent, id, false);
    return {};
}

FsStatus VolumeFs::remove_folder(Ino parent, std::string_view name) {
    const std::lock_guard lock(mutex_);
    TRY(taking_changes());
    auto* parent_node = TRY(folder_node(parent));
    auto* folder = TRY(folder_of(*parent_node));
    const auto* entry = folder->find(name);
    if (entry == nullptr) return tl::unexpected(ENOENT);
    if (entry->k != DirEntryKind::Dir) return tl::unexpected(ENOTDIR);
    const auto removed = remember(*entry, parent).id;
    auto* child = TRY(folder_of(*nodes_.at(inos_.at(removed))));
    if (!child->empty()) return tl::unexpected(ENOTEMPTY);
    const auto folder_path = cipher_path(*parent_node);
    TRY(commit(folder,
               {{del(relative(folder_path), std::string(name)), remove_object(relative(folder_path / removed))}}));
    folder->erase(name);
    touch_folder(*parent_node, now_ns());
    folders_.erase(removed);
    nodes_.at(inos_.at(removed))->unlinked = true;
    unsynced_folders_.erase(inos_.at(removed));
    retire(parent, removed, true);
    return {};
}

FsStatus VolumeFs::rename(Ino parent, std::string_view name, Ino new_parent, std::string_view new_name,
                          unsigned flags) {
    if ((flags & ~unsigned{RENAME_NOREPLACE}) != 0) return tl::unexpected(EINVAL);
    const std::lock_guard lock(mutex_);
    return rename_locked(parent, name, new_parent, new_name, flags);
}

FsStatus VolumeFs::rename_locked(Ino parent, std::string_view name, Ino new_parent, std::string_view new_name,
                                 unsigned flags) {
    TRY(taking_changes());
    if (const int refused = name_refusal(new_name)) return tl::unexpected(refused);
    auto* source_node = TRY(folder_node(parent));
    auto* target_node = TRY(folder_node(new_parent));
    auto* source = TRY(folder_of(*source_node));
    const auto* found = source->find(name);
    if (found == nullptr) return tl::unexpected(ENOENT);
    const DirEntry moved = *found;
    const bool folder_moves = moved.k == DirEntryKind::Dir;
    if (folder_moves) {
        // Not into itself or below it.
        for (auto* at = target_node; at != nullptr && !at->id.empty(); at = node(at->parent)) {
            if (at->id == moved.i) return tl::unexpected(EINVAL);
        }
    }
    auto* target = TRY(folder_of(*target_node));
    std::optional<DirEntry> replaced;
    if (const auto* existing = target->find(new_name)) {
        if (existing->i == moved.i) return {};
        if ((flags & RENAME_NOREPLACE) != 0) return tl::unexpected(EEXIST);
        if (folder_moves && existing->k != DirEntryKind::Dir) return tl::unexpected(ENOTDIR);
        if (!folder_moves && existing->k == DirEntryKind::Dir) return tl::unexpected(EISDIR);
        if (existing->k == DirEntryKind::Dir) {
            auto* emptied = TRY(folder_of(remember(*existing, new_parent)));
            if (!emptied->empty()) return tl::unexpected(ENOTEMPTY);
        }
        replaced = *existing;
    }
    const auto source_path = cipher_path(*source_node);
    const auto target_path = cipher_path(*target_node);
    const bool across = source_node != target_node;
    // A folder that goes no deeper than it was stays within the bound; one that goes deeper is measured first.
    if (across && folder_moves) {
        const auto target_depth = depth_of(*target_node);
        if (target_depth > depth_of(*source_node)) {
            if (target_depth >= deepest_) return tl::unexpected(ENAMETOOLONG);
            const auto room = deepest_ - target_depth - 1;
            if (levels_below(moved.i, source_path / moved.i, room + 1) > room) return tl::unexpected(ENAMETOOLONG);
        }
    }
    // The journal names cipher folders by their paths, which a folder's move changes for everything below it: a
    // replay finds what earlier records named where the later ones moved it, and a save that runs meanwhile finds
    // each folder where it is when it writes it. Neither needs the indexes saved first.

    const auto now = now_ns();
    DirEntry renamed = moved;
    renamed.n = std::string(new_name);
    renamed.tn = now;
    JournalRecord record;
    record.steps.push_back(put(relative(target_path), renamed));
    if (across || name != new_name) record.steps.push_back(del(relative(source_path), std::string(name)));
    if (across) record.steps.push_back(move_object(relative(source_path / moved.i), relative(target_path / moved.i)));
    if (replaced) record.steps.push_back(remove_object(relative(target_path / replaced->i)));
    TRY(commit_all({source, target}, std::move(record), replaced.has_value()));

    // A new file's blob may not be written yet: its first write-back puts it where the file is by then.
    const bool object_there = exists_deep(source_path / moved.i);
    if (across && object_there && rename_deep(source_path / moved.i, target_path / moved.i) != 0) {
        const int error = errno;
        JournalRecord undo;
        undo.steps.push_back(put(relative(source_path), moved));
        undo.steps.push_back(replaced ? put(relative(target_path), *replaced) : del(relative(target_path), renamed.n));
        (void)commit_all({source, target}, std::move(undo));
        return tl::unexpected(error);
    }
    if (across && folder_moves) forget_cached_indexes_below(source_path / moved.i);
    if (across && object_there) {
        // The record names the object in its new folder: that folder's entry of it is synced before the record is.
        note_folder_changed(new_parent);
        if (const auto mark = unsynced_.find(moved.i); mark != unsynced_.end()) mark->second.folder = new_parent;
    }
    source->erase(name);
    if (replaced) target->erase(new_name);
    target->put(renamed);
    touch_folder(*source_node, now);
    if (across) touch_folder(*target_node, now);
    if (replaced) {
        if (const auto ino = inos_.find(replaced->i); ino != inos_.end()) {
            if (auto* gone = node(ino->second)) gone->unlinked = true;
        }
        // A saved index may keep a replaced file that has its blob, while the one that took its name has none.
        const bool keepable = replaced->k == DirEntryKind::File && !unwritten_.contains(replaced->i);
        folders_.erase(replaced->i);
        unwritten_.erase(replaced->i);
        unsynced_.erase(replaced->i);
        if (const auto ino = inos_.find(replaced->i); ino != inos_.end()) unsynced_folders_.erase(ino->second);
        retire(new_parent, replaced->i, replaced->k == DirEntryKind::Dir, moved.i,
               keepable ? std::optional(*replaced) : std::nullopt);
    }
    remember(renamed, new_parent);
    return {};
}

void VolumeFs::retire(Ino folder, std::string id, bool is_folder, std::string replaced_by,
                      std::optional<DirEntry> entry) {
    retired_.push_back({folder, std::move(id), is_folder, std::move(replaced_by), std::move(entry)});
}

void VolumeFs::remove_retired(const std::vector<std::string>& committing) {
    // The remover is behind: what is retired waits for the next sync, holding no descriptor meanwhile.
    if (retiring_.waiting()) return;
    // What the removals need of the volume is taken here, under its lock: a descriptor of each folder that holds
    // something to remove, opened once, and a few folders at a time (a tree removed holds thousands). The unlinks
    // come after, on the remover's thread.
    std::unordered_map<Ino, std::shared_ptr<const FolderHandle>> holders;
    std::vector<RetiredRemoval::Object> removable;
    std::erase_if(retired_, [&](const Retired& object) {
        // The file that took its name has no blob yet: the record of its first write-back comes first.
        if (!object.replaced_by.empty() &&
            (unwritten_.contains(object.replaced_by) || std::ranges::count(committing, object.replaced_by) > 0)) {
            return false;
        }
        // A save under way may write a removed folder's index into it: it goes after that save.
        if (object.is_folder && saving_) return false;
        // Found by its folder, which a move may have taken elsewhere since.
        const auto* folder = node(object.folder);
        if (folder == nullptr) return true;
        auto holder = holders.find(object.folder);
        if (holder == holders.end()) {
            if (holders.size() >= folders_per_hand_over) return false;
            auto opened = FolderHandle::open(cipher_path(*folder));
            // Its folder went with everything in it.
            if (!opened && opened.error().kind == ErrorKind::NotFound) return true;
            if (!opened) {
                logger.warn("删除不再使用的密文对象 {} 失败: {}", cipher_path(*folder) / object.id,
                            opened.error().message());
                return false;
            }
            holder = holders.emplace(object.folder, std::make_shared<const FolderHandle>(std::move(*opened))).first;
        }
        if (object.is_folder) forget_cached_indexes_below(holder->second->path() / object.id);
        removable.push_back({holder->second, object.id});
        return true;
    });
    retiring_.hand_over(std::move(removable));
}

void VolumeFs::remove_all_retired(const std::vector<std::string>& committing) {
    for (auto left = retired_.size() + 1; !retired_.empty() && retired_.size() < left;) {
        left = retired_.size();
        retiring_.finish();
        remove_retired(committing);
    }
    retiring_.finish();
}

}  // namespace tavik::folder_lock::mount
