#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "base/files.h"

// Walks and removals of whole trees, however deep: a tree that someone else made (an archive's, say) may be deeper
// than the descriptors a process may hold or the longest path the system takes.
namespace tavik {

/// An entry met in a walk, named in the folder open at `folder`, with its facts read without following links.
struct TreeEntry {
    int folder;
    const std::string& name;
    const struct stat& info;
    size_t depth;  ///< 0 for the root's own entries.
};

struct TreeVisit {
    /// Each entry before what lies below it. For a folder, whether to go in.
    std::function<bool(const TreeEntry&)> entry;
    /// A folder that was gone into, once all below it was met, with only its kind and identity among its facts.
    std::function<void(const TreeEntry&)> left = {};
    /// Whether a folder that `entry` chose but that can't be opened ends the walk, for a walk that must miss
    /// nothing. One that vanished or became something else meanwhile never does.
    bool miss_nothing = false;
    /// Whether a folder on another mount than the root's (another file system, or a bind mount of any folder) is left
    /// as if it were not there, unmet: what is mounted inside the tree is not the tree's.
    bool one_mount = false;
};

/// Depth first, never through a link. It holds a fixed number of folders open, and memory for one path's names: it
/// leaves a deep folder through "..", checked to be the one it came from, and resumes there where it was. A folder
/// that can't be opened is not gone into; an entry that vanishes is not met. Fails when the root can't be read, a
/// folder was moved out from under the walk, or, with `miss_nothing`, one can't be opened.
Status walk_folder_tree(const fs::path& root, const TreeVisit& visit);

/// Gives the user every right to a folder met in a walk, so that it can be entered, listed and emptied, whatever
/// rights it came with. False when they can't be given.
bool make_folder_ours(const TreeEntry& entry);

/// Removes a folder with all below it, folders it may not enter or change included, in the same bounds, never past
/// the mount it starts on: what is mounted inside stays, and so does the folder it is mounted on. Nothing at `root` is
/// success.
Status remove_folder_tree(const fs::path& root);

}  // namespace tavik
