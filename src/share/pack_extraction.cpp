#include "share/pack_extraction.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.h"
#include "share/entry_names.h"

namespace tavik::share {
namespace {

constexpr int last_candidate = 9999;
/// What a Linux file name may hold.
constexpr size_t max_name_bytes = 255;

/// The name with " (n)" before its extension; a leading dot starts no extension. A name that Linux can't hold loses
/// the end of its stem and keeps its extension, unless that is itself too long.
std::string candidate_name(std::string_view name, int n) {
    const auto dot = name.rfind('.');
    const auto split = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    auto stem = name.substr(0, split);
    auto extension = name.substr(split);
    const auto mark = n == 1 ? std::string() : fmt::format(" ({})", n);
    if (mark.size() + extension.size() >= max_name_bytes) {
        stem = name;
        extension = {};
    }
    return fmt::format("{}{}{}", first_bytes(stem, max_name_bytes - mark.size() - extension.size()), mark, extension);
}

/// Gives a whole, flushed entry the first free name of its candidates. A name is taken only by a rename that
/// replaces nothing, so that no file or link that stands there is followed or replaced, and a file under an entry's
/// name is always complete.
ShareResult<fs::path> commit_under_free_name(StagedFile& staged, const fs::path& folder, std::string_view name) {
    for (int n = 1; n <= last_candidate; ++n) {
        auto path = folder / candidate_name(name, n);
        if (staged.move_to(path) == 0) {
            sync_folder(folder);
            return path;
        }
        if (errno != EEXIST) return share_failure(ShareError::from_io(os_error(errno).value()));
    }
    return share_failure(ShareError::message(fmt::format("目标文件夹里同名文件太多了: {}", name)));
}

ShareResult<void> copy_entry(PackBodyReader& body, const UniqueFd& file, uint64_t size, uint64_t& done, uint64_t total,
                             const ExtractProgress& progress) {
    for (uint64_t missing = size; missing > 0;) {
        const auto available = TRY(body.fill());
        if (available.empty()) return share_failure(ShareError::of(ShareErrorKind::CorruptContent));
        const auto taken = static_cast<size_t>(std::min<uint64_t>(available.size(), missing));
        TRY_OR(write_all(file, available.substr(0, taken)), share_failure(ShareError::from_io(error)));
        body.consume(taken);
        missing -= taken;
        done += taken;
        if (progress) progress(done, total);
    }
    if (::fsync(file.get()) != 0) return share_failure(ShareError::from_io(os_error(errno).value()));
    return {};
}

}  // namespace

ShareResult<std::vector<fs::path>> extract_entries(OpenedPack& pack, const fs::path& folder,
                                                   const ExtractProgress& progress, const StagingRecords& staging) {
    // A start of ours acts on what it finds in our own folders: nothing received lands there.
    if (staging.own().hold(folder)) {
        return share_failure(ShareError::message(
            fmt::format("不能解到 Tavik 自身的数据目录里：{}。那里的文件只由 Tavik 自己写", folder)));
    }
    TRY_OR(create_folders(folder), share_failure(ShareError::from_io(error)));
    const UniqueFd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!held) return share_failure(ShareError::from_io(os_error(errno).value()));
    // Each entry is written there, where it is removed unless a rename has taken it away, by the next start too.
    const auto work = TRY_OR(StagingFolder::create_in(held, folder, ".tavik-extract", staging),
                             share_failure(ShareError::from_io(error)));
    const auto total = total_entry_size(pack.meta.entries);
    uint64_t done = 0;
    if (progress) progress(done, total);

    std::vector<fs::path> paths;
    for (const auto& entry : pack.meta.entries) {
        const auto name = TRY(safe_entry_name(entry.name));
        auto staged = TRY_OR(StagedFile::create_in(work, folder / name), share_failure(ShareError::from_io(error)));
        TRY(copy_entry(*pack.body, staged.file(), entry.size, done, total, progress));
        paths.push_back(TRY(commit_under_free_name(staged, folder, name)));
    }
    return paths;
}

}  // namespace tavik::share
