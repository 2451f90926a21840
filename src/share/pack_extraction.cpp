#include "share/pack_extraction.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/scope_exit.h"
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

struct NewFile {
    fs::path path;
    UniqueFd fd;
};

/// Exclusive creation is the existence test, so that no file or link that stands there is followed or replaced.
ShareResult<NewFile> create_free_file(const fs::path& folder, std::string_view name) {
    for (int n = 1; n <= last_candidate; ++n) {
        auto path = folder / candidate_name(name, n);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, private_file_mode);
        if (fd >= 0) return NewFile{std::move(path), UniqueFd(fd)};
        if (errno != EEXIST) return share_failure(ShareError::from_io(os_error(errno).value()));
    }
    return share_failure(ShareError::message(fmt::format("目标文件夹里同名文件太多了: {}", name)));
}

ShareResult<void> copy_entry(PackBodyReader& body, const NewFile& file, uint64_t size, uint64_t& done, uint64_t total,
                             const ExtractProgress& progress) {
    for (uint64_t missing = size; missing > 0;) {
        const auto available = TRY(body.fill());
        if (available.empty()) return share_failure(ShareError::of(ShareErrorKind::CorruptContent));
        const auto taken = static_cast<size_t>(std::min<uint64_t>(available.size(), missing));
        TRY_OR(write_all(file.fd, available.substr(0, taken)), share_failure(ShareError::from_io(error)));
        body.consume(taken);
        missing -= taken;
        done += taken;
        if (progress) progress(done, total);
    }
    if (::fsync(file.fd.get()) != 0) return share_failure(ShareError::from_io(os_error(errno).value()));
    return {};
}

}  // namespace

ShareResult<std::vector<fs::path>> extract_entries(OpenedPack& pack, const fs::path& folder,
                                                   const ExtractProgress& progress) {
    TRY_OR(create_folders(folder), share_failure(ShareError::from_io(error)));
    const auto total = total_entry_size(pack.meta.entries);
    uint64_t done = 0;
    if (progress) progress(done, total);

    std::vector<fs::path> paths;
    for (const auto& entry : pack.meta.entries) {
        const auto name = TRY(safe_entry_name(entry.name));
        auto file = TRY(create_free_file(folder, name));
        ScopeExit remove_partial([&] { ::unlink(file.path.c_str()); });
        TRY(copy_entry(*pack.body, file, entry.size, done, total, progress));
        remove_partial.dismiss();
        paths.push_back(std::move(file.path));
    }
    return paths;
}

}  // namespace tavik::share
