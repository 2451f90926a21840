#pragma once

#include <string>
#include <string_view>

#include "base/files.h"
#include "base/result.h"

// Where a download's file goes and what it is called: a name of its own that replaces nothing, in a folder we can
// write, with the names of the files that the engine and a resume keep beside it.
namespace tavik::browser {

/// The folder that downloads go to: the setting when it names a folder we can write, else the desktop's.
fs::path download_dir(std::string_view setting, const fs::path& system_folder);

/// Makes a new empty file for a download at `path`, or at the first of "<stem> (1)<ext>" … "<stem> (999)<ext>" that
/// is free; never opens a file that was there. Fails when all are taken.
Result<fs::path> download_target_path(const fs::path& path);

/// The name that `download_target_path` would take now, without taking it; the path itself when none is free.
fs::path first_free_download_path(const fs::path& path);

/// The name a download is saved under: the last part of what the server or page proposed, without anything that
/// would lead elsewhere or hide the file; "download" when nothing is left.
std::string download_file_name(std::string_view suggested);

/// An empty file of ours that holds the name, made new; false when something has the name.
Result<bool> hold_name(const fs::path& path);

/// Removes our own empty file that held the name of a download that never filled it.
void release_claim(const fs::path& path);

/// The bytes that a resume continues, and what it knows of them, beside the download's own file.
fs::path part_of(const fs::path& path);
fs::path part_meta_of(const fs::path& path);
/// Where the engine writes until the file is whole.
fs::path engine_part_of(const fs::path& path);

}  // namespace tavik::browser
