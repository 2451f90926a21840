#pragma once

#include "folder_lock/volume/volume_files.h"

namespace tavik::folder_lock {

enum class Removal {
    Removed,
    Held,     ///< Another program has the file open or mapped: deleting it would lose what it writes later.
    Changed,  ///< It is no longer the file that was encrypted.
};

/// Deletes the file at `name` if it still is `encrypted` and no other program holds it. Programs are looked for as
/// the file goes, since one may open it at any moment of a run; one that opens it meanwhile finds it back.
Result<Removal> remove_unless_held(const FolderHandle& folder, const std::string& name, const FileIdentity& encrypted);

}  // namespace tavik::folder_lock
