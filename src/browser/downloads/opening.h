#pragma once

#include "base/files.h"
#include "base/result.h"
#include "browser/downloads/records.h"
#include "platform/opener.h"

// Opening a finished download and showing it in its folder, through the desktop's programs.
namespace tavik::browser {

/// Whether opening the file would run it rather than show it: an execute bit, a name that runs, or the desktop's word.
bool runs_when_opened(const fs::path& path, bool desktop_would_run);

/// Opens a finished file with the desktop's program, unless opening it would run it. Without an opener nothing opens.
Status open_download(const DownloadItem& item, platform::Opener* opener);
/// Shows the file in its folder, or the folder when the file has gone.
Status reveal_download(const DownloadItem& item, platform::Opener* opener);

}  // namespace tavik::browser
