#include "share/pack_extraction.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "archive/made_folders.h"
#include "base/error_numbers.h"
#include "base/text.h"
#include "share/entry_names.h"

namespace tavik::share {
namespace {

constexpr int last_candidate = 9999;
constexpr archive::FolderWords destination_words{.cannot = "解不到那里", .not_opened = "打不开解压的目标文件夹"};

/// A file of the pack that can't be written, in the words of the system's refusal.
AppError written_fails(int cause) {
    return io_error("写不进解出的文件: {}", archive::refusal_of(cause)).value();
}

/// The private folder or a file in it that can't be made.
AppError staging_not_made(const AppError& error) {
    const auto cause = os_error_number(error);
    return cause ? io_error("建不了解压用的临时目录: {}", archive::refusal_of(*cause)).value() : error;
}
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
ShareResult<fs::path> commit_under_free_name(StagedFile& staged, const UniqueFd& held, const fs::path& folder,
                                             std::string_view name) {
    for (int n = 1; n <= last_candidate; ++n) {
        const auto candidate = candidate_name(name, n);
        if (staged.move_to(held, candidate) == 0) {
            ::fsync(held.get());
            return folder / candidate;
        }
        if (errno != EEXIST) return share_failure(ShareError::from_io(written_fails(errno)));
    }
    return share_failure(ShareError::message(fmt::format("目标文件夹里同名文件太多了: {}", name)));
}

ShareResult<void> copy_entry(PackBodyReader& body, const UniqueFd& file, uint64_t size, uint64_t& done, uint64_t total,
                             const ExtractProgress& progress, const std::stop_token& stop) {
    for (uint64_t missing = size; missing > 0;) {
        if (stop.stop_requested()) return share_failure(ShareError::from_io(cancelled().value()));
        const auto available = TRY(body.fill());
        if (available.empty()) return share_failure(ShareError::of(ShareErrorKind::CorruptContent));
        const auto taken = static_cast<size_t>(std::min<uint64_t>(available.size(), missing));
        TRY_OR(write_all(file, available.substr(0, taken)),
               share_failure(ShareError::from_io(written_fails(os_error_number(error).value_or(EIO)))));
        body.consume(taken);
        missing -= taken;
        done += taken;
        if (progress) progress(done, total);
    }
    if (::fsync(file.get()) != 0) return share_failure(ShareError::from_io(written_fails(errno)));
    return {};
}

}  // namespace

ShareResult<std::vector<fs::path>> extract_entries(OpenedPack& pack, const fs::path& folder,
                                                   const ExtractProgress& progress, const StagingRecords& staging,
                                                   std::stop_token stop) {
    // A start of ours acts on what it finds in our own folders: nothing received lands there, judged before a folder
    // is made and again as the folder is held, which a folder made and then left by ".." may have led elsewhere.
    const auto own = staging.own();
    const auto into_own = [&] {
        return share_failure(ShareError::message(
            fmt::format("不能解到 Tavik 自身的数据目录里：{}。那里的文件只由 Tavik 自己写", folder)));
    };
    const auto target = fs::absolute(folder);
    if (own.hold(target)) return into_own();
    auto made =
        TRY_OR(archive::MadeFolders::make(target, destination_words), share_failure(ShareError::from_io(error)));
    const auto held = TRY_OR(made.open_reached(target, destination_words), share_failure(ShareError::from_io(error)));
    if (own.hold(held)) return into_own();
    // Each entry is written there, where it is removed unless a rename has taken it away, by the next start too.
    const auto work = TRY_OR(StagingFolder::create_in(held, target, ".tavik-extract", staging),
                             share_failure(ShareError::from_io(staging_not_made(error))));
    const auto total = total_entry_size(pack.meta.entries);
    uint64_t done = 0;
    if (progress) progress(done, total);

    std::vector<fs::path> paths;
    for (const auto& entry : pack.meta.entries) {
        const auto name = TRY(safe_entry_name(entry.name));
        auto staged = TRY_OR(StagedFile::create_in(work, folder / name),
                             share_failure(ShareError::from_io(staging_not_made(error))));
        TRY(copy_entry(*pack.body, staged.file(), entry.size, done, total, progress, stop));
        paths.push_back(TRY(commit_under_free_name(staged, held, folder, name)));
    }
    made.keep();
    return paths;
}

}  // namespace tavik::share
