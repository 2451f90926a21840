#include "archive/listing.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <mutex>

#include "base/random.h"
#include "base/text.h"

namespace tavik::archive {
namespace {

constexpr size_t listings_kept = 3;
constexpr int last_numbered_name = 999;

struct CachedListing {
    fs::path archive;
    uint64_t size = 0;
    std::optional<int64_t> modified_ns;
    Listing entries;
};

struct ListingCache {
    std::mutex mutex;
    std::deque<CachedListing> items;
};

ListingCache& listing_cache() {
    static ListingCache cache;
    return cache;
}

struct FileFacts {
    uint64_t size = 0;
    std::optional<int64_t> modified_ns;
};

FileFacts facts_of(const UniqueFd& file) {
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return {};
    return {static_cast<uint64_t>(info.st_size), info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
}

/// The longest name that the tool reads which the file's name ends in, as ".tar.gz" before ".gz"; empty for none.
std::string_view readable_suffix(const fs::path& path) {
    const auto name = path.filename().string();
    std::string_view best;
    for (const auto& word : archive_support_get().read) {
        if (word.size() + 1 >= name.size() || word.size() <= best.size()) continue;
        const auto tail = std::string_view(name).substr(name.size() - word.size() - 1);
        if (tail.front() == '.' && equals_ignoring_ascii_case(tail.substr(1), word)) best = word;
    }
    return best;
}

Listing cached(const fs::path& archive, const FileFacts& facts) {
    auto& cache = listing_cache();
    const std::lock_guard lock(cache.mutex);
    for (const auto& item : cache.items) {
        if (item.archive == archive && item.size == facts.size && item.modified_ns == facts.modified_ns)
            return item.entries;
    }
    return nullptr;
}

void remember(const fs::path& archive, const FileFacts& facts, Listing entries) {
    auto& cache = listing_cache();
    const std::lock_guard lock(cache.mutex);
    std::erase_if(cache.items, [&](const CachedListing& item) { return item.archive == archive; });
    cache.items.push_back({archive, facts.size, facts.modified_ns, std::move(entries)});
    while (cache.items.size() > listings_kept) cache.items.pop_front();
}

/// Beyond these a listing is refused: it is held whole, and shown whole.
constexpr size_t most_entries = 1'000'000;
constexpr size_t most_name_bytes = 64 << 20;
/// The file is read in blocks and handed over in slices: the library asks again only once a slice is used up, and
/// between its asks it may inflate a great deal (a crafted bzip2 block yields over 200 MiB), so a small slice lets a
/// stop be seen within a few such blocks.
constexpr size_t read_block = 64 << 10;
constexpr size_t read_slice = 512;

struct ReaderFree {
    void operator()(struct archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<struct archive, ReaderFree>;

/// Names are read as bsdtar, which runs under C.UTF-8, reads them: on this thread, while the value lives.
class Utf8Names {
public:
    Utf8Names() : own_(::newlocale(LC_ALL_MASK, "C.UTF-8", nullptr)), before_(own_ ? ::uselocale(own_) : nullptr) {}
    ~Utf8Names() {
        if (!own_) return;
        ::uselocale(before_);
        ::freelocale(own_);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t own_;
    locale_t before_;
};

/// The formats and compressions that bsdtar was found to read, all within the library: none of the filters that
/// hand the data to another program, and no mtree, whose entries name files on this disk to be read.
Result<Reader> new_reader() {
    Reader reader(archive_read_new());
    if (!reader) return custom_error("读不了这个压缩包: 内存不足");
    auto* handle = reader.get();
    for (const auto support :
         {archive_read_support_format_tar, archive_read_support_format_gnutar, archive_read_support_format_zip,
          archive_read_support_format_7zip, archive_read_support_format_rar, archive_read_support_format_rar5,
          archive_read_support_format_cab, archive_read_support_filter_gzip, archive_read_support_filter_bzip2,
          archive_read_support_filter_xz, archive_read_support_filter_lzma, archive_read_support_filter_lzip,
          archive_read_support_filter_lz4, archive_read_support_filter_zstd, archive_read_support_filter_compress}) {
        // A library built without one of them reads the others.
        (void)support(handle);
    }
    return reader;
}

Failure unreadable(struct archive* reader) {
    const char* said = archive_error_string(reader);
    return custom_error("读不了这个压缩包: {}", said ? to_utf8_lossy(said) : "格式不对或已损坏");
}

/// The archive's file, given up on when the caller's token fires.
struct FileSource {
    int fd;
    uint64_t size;
    std::stop_token stop;
    std::vector<char> block = std::vector<char>(read_block);
    size_t at = 0;
    size_t filled = 0;

    static la_ssize_t read(struct archive* reader, void* data, const void** slice) {
        auto& source = *static_cast<FileSource*>(data);
        if (source.stop.stop_requested()) {
            archive_set_error(reader, ECANCELED, "cancelled");
            return -1;
        }
        if (source.at == source.filled) {
            const auto got = TEMP_FAILURE_RETRY(::read(source.fd, source.block.data(), source.block.size()));
            if (got < 0) {
                archive_set_error(reader, errno, "%s", std::strerror(errno));
                return -1;
            }
            source.at = 0;
            source.filled = static_cast<size_t>(got);
        }
        const auto handed = std::min(read_slice, source.filled - source.at);
        *slice = source.block.data() + source.at;
        source.at += handed;
        return static_cast<la_ssize_t>(handed);
    }
    /// Where the library stands: the file's offset less what was read ahead and not yet handed over.
    off_t position() const { return ::lseek(fd, 0, SEEK_CUR) - static_cast<off_t>(filled - at); }
    void forget_read_ahead() { at = filled = 0; }

    /// Never past the end, so that a cut archive is read to its end and found cut.
    static la_int64_t skip(struct archive*, void* data, la_int64_t request) {
        auto& source = *static_cast<FileSource*>(data);
        const auto at = source.position();
        if (at < 0 || request <= 0 || static_cast<uint64_t>(at) + static_cast<uint64_t>(request) > source.size)
            return 0;
        if (::lseek(source.fd, at + request, SEEK_SET) < 0) return 0;
        source.forget_read_ahead();
        return request;
    }
    static la_int64_t seek(struct archive*, void* data, la_int64_t offset, int whence) {
        auto& source = *static_cast<FileSource*>(data);
        const auto from = whence == SEEK_CUR ? source.position() + offset : offset;
        const auto at = ::lseek(source.fd, from, whence == SEEK_CUR ? SEEK_SET : whence);
        if (at < 0) return ARCHIVE_FATAL;
        source.forget_read_ahead();
        return at;
    }
};

/// As the archive holds it in the locale's terms, which is how bsdtar writes it, else in UTF-8.
std::string text_of(const char* native, const char* utf8) {
    if (native) return native;
    return utf8 ? utf8 : std::string();
}

ArchiveEntry entry_of(struct archive_entry* header) {
    ArchiveEntry entry{text_of(archive_entry_pathname(header), archive_entry_pathname_utf8(header))};
    entry.size_known = archive_entry_size_is_set(header) != 0;
    entry.size = entry.size_known ? static_cast<uint64_t>(std::max<la_int64_t>(archive_entry_size(header), 0)) : 0;
    if (archive_entry_hardlink(header) || archive_entry_hardlink_utf8(header)) {
        entry.kind = EntryKind::HardLink;
        entry.hard_link = text_of(archive_entry_hardlink(header), archive_entry_hardlink_utf8(header));
        return entry;
    }
    switch (archive_entry_filetype(header)) {
        case AE_IFREG:
            break;
        case AE_IFDIR:
            entry.kind = EntryKind::Folder;
            break;
        case AE_IFLNK:
            entry.kind = EntryKind::Symlink;
            entry.link_bytes = text_of(archive_entry_symlink(header), archive_entry_symlink_utf8(header)).size();
            break;
        default:
            entry.kind = EntryKind::Other;
    }
    return entry;
}

/// Each header in turn; a damaged or cut archive fails where bsdtar would, and so does one held too large.
Result<std::vector<ArchiveEntry>> entries_of(struct archive* reader, const std::stop_token& stop) {
    std::vector<ArchiveEntry> entries;
    size_t name_bytes = 0;
    for (;;) {
        struct archive_entry* header = nullptr;
        const int read = archive_read_next_header(reader, &header);
        if (stop.stop_requested()) return cancelled();
        if (read == ARCHIVE_EOF) return entries;
        // A warning, such as a name that isn't of the locale, still gives the entry; a retry means damage.
        if (read != ARCHIVE_OK && read != ARCHIVE_WARN) return unreadable(reader);
        auto entry = entry_of(header);
        if (entry.name.empty()) continue;
        name_bytes += entry.name.size();
        if (entries.size() == most_entries || name_bytes > most_name_bytes) {
            return custom_error("读不了这个压缩包: 条目超过 {} 个，或名字合计超过 {} MiB", most_entries,
                                most_name_bytes >> 20);
        }
        entries.push_back(std::move(entry));
    }
}

/// A single root, when every entry lies below one top folder and one of them shows it is a folder.
std::optional<std::string> single_root(const std::vector<std::string>& names) {
    std::optional<std::string> root;
    bool below = false;
    for (const auto& given : names) {
        std::string_view name = given;
        while (name.starts_with("./")) name.remove_prefix(2);
        if (name.empty()) continue;
        const auto separator = name.find('/');
        if (separator == std::string_view::npos) return std::nullopt;
        const auto first = name.substr(0, separator);
        if (root && *root != first) return std::nullopt;
        root = std::string(first);
        below = below || separator + 1 < name.size();
    }
    if (!root || !below) return std::nullopt;
    return root;
}

}  // namespace

fs::path free_name(const fs::path& folder, std::string_view base, std::string_view suffix) {
    auto candidate = folder / fmt::format("{}{}", base, suffix);
    for (int n = 2; n <= last_numbered_name && path_exists_or_link(candidate); ++n) {
        candidate = folder / fmt::format("{} ({}){}", base, n, suffix);
    }
    if (path_exists_or_link(candidate)) candidate = folder / fmt::format("{} ({}){}", base, new_uuid(), suffix);
    return candidate;
}

Status check_archive_readable(const fs::path& archive) {
    if (!path_exists(archive)) return invalid_input("文件不存在: {}", archive);
    // tar would wait forever on a FIFO with no writer, and a folder or a device is no archive either.
    if (!is_file(archive)) return invalid_input("不是文件: {}", archive);
    if (!readable_suffix(archive).empty()) return {};
    const auto extension = archive.extension().string();
    return invalid_input("这台电脑上的归档工具不认 {}（本机可读: {}）。请改用 7-Zip 等专门的压缩软件。", extension,
                         join(archive_support_get().read, " / "));
}

Result<std::vector<ArchiveEntry>> read_listing(std::string_view bytes) {
    const Utf8Names names;
    const auto reader = TRY(new_reader());
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return unreadable(reader.get());
    }
    return entries_of(reader.get(), {});
}

namespace {

/// The archive's file opened once, so that what is read is what was measured, and refused unless it is a regular
/// file, with a reader over it.
struct OpenArchive {
    UniqueFd file;
    FileFacts facts;
    Reader reader;
    std::unique_ptr<FileSource> source;
};

Result<OpenArchive> open_archive(const fs::path& archive, std::stop_token stop) {
    TRY(tar_program_path());
    TRY(check_archive_readable(archive));
    auto file = TRY_OR(open_file(archive, O_RDONLY | O_NONBLOCK), invalid_input("读不了 {}: {}", archive, error.text));
    const auto facts = facts_of(file);
    OpenArchive open{std::move(file), facts, TRY(new_reader()), nullptr};
    open.source = std::make_unique<FileSource>(open.file.get(), facts.size, std::move(stop));
    auto* reader = open.reader.get();
    archive_read_set_callback_data(reader, open.source.get());
    archive_read_set_read_callback(reader, FileSource::read);
    archive_read_set_skip_callback(reader, FileSource::skip);
    archive_read_set_seek_callback(reader, FileSource::seek);
    return open;
}

}  // namespace

Result<Listing> list_archive_with_tar(const fs::path& archive, std::stop_token stop) {
    auto open = TRY(open_archive(archive, stop));
    if (auto hit = cached(archive, open.facts)) return hit;

    const Utf8Names names;
    if (archive_read_open1(open.reader.get()) != ARCHIVE_OK) {
        if (stop.stop_requested()) return cancelled();
        return unreadable(open.reader.get());
    }
    Listing entries = std::make_shared<const std::vector<ArchiveEntry>>(TRY(entries_of(open.reader.get(), stop)));
    remember(archive, open.facts, entries);
    return entries;
}

Status check_archive_format(const fs::path& archive, std::stop_token stop) {
    auto open = TRY(open_archive(archive, stop));
    const Utf8Names names;
    auto* reader = open.reader.get();
    struct archive_entry* header = nullptr;
    if (archive_read_open1(reader) == ARCHIVE_OK) (void)archive_read_next_header(reader, &header);
    if (stop.stop_requested()) return cancelled();
    // The format is chosen by the archive's first bytes, before its first entry is read whole.
    if (archive_format(reader) == 0) return unreadable(reader);
    return {};
}

Result<std::vector<std::string>> list_archive_entries(const fs::path& archive, std::stop_token stop) {
    const auto listing = TRY(list_archive_with_tar(archive, std::move(stop)));
    std::vector<std::string> names;
    for (const auto& entry : *listing) names.push_back(to_utf8_lossy(entry.name));
    return names;
}

Result<ExtractPlan> plan_extract_target(const fs::path& archive, const std::vector<std::string>& names) {
    const auto folder = archive.parent_path();
    if (folder.empty()) return invalid_input("取不到归档所在目录");
    // A top folder that already stands beside the archive would be written into.
    if (const auto root = single_root(names); root && !path_exists_or_link(folder / *root)) {
        return ExtractPlan{folder.string(), false};
    }
    // "x.tar.gz" makes "x", not "x.tar".
    const auto name = archive.filename().string();
    const auto suffix = readable_suffix(archive);
    const auto stem = suffix.empty() ? archive.stem().string() : name.substr(0, name.size() - suffix.size() - 1);
    return ExtractPlan{free_name(folder, stem.empty() ? "解压" : stem).string(), true};
}

}  // namespace tavik::archive
