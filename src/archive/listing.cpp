#include "archive/listing.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <span>

#include "archive/extraction.h"
#include "archive/gzip_members.h"
#include "archive/made_folders.h"
#include "archive/output_guard.h"
#include "base/log.h"
#include "base/numbers.h"
#include "base/random.h"
#include "base/text.h"

namespace tavik::archive {
namespace {

constexpr Logger logger{"tavik_lib::services::archive"};
constexpr size_t listings_kept = 3;
constexpr int last_numbered_name = 999;

/// What tells one file's bytes from another's: a write moves the change time, which only the system sets.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;

    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& info) {
    return {info.st_dev, info.st_ino, static_cast<uint64_t>(info.st_size),
            info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec,
            info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec};
}

struct CachedListing {
    FileIdentity file;
    ArchiveListing listing;
};

struct ListingCache {
    std::mutex mutex;
    std::deque<CachedListing> items;
};

ListingCache& listing_cache() {
    static ListingCache cache;
    return cache;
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

std::optional<ArchiveListing> cached(const FileIdentity& file) {
    auto& cache = listing_cache();
    const std::lock_guard lock(cache.mutex);
    for (const auto& item : cache.items) {
        if (item.file == file) return item.listing;
    }
    return std::nullopt;
}

void remember(const FileIdentity& file, const ArchiveListing& listing) {
    auto& cache = listing_cache();
    const std::lock_guard lock(cache.mutex);
    std::erase_if(cache.items, [&](const CachedListing& item) { return item.file == file; });
    cache.items.push_back({file, listing});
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
/// Names of a ZIP without the UTF-8 flag, when they are not UTF-8, are in the code page of the system that made it.
constexpr std::string_view chinese_names = "zip:hdrcharset=CP936";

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

using Support = int (*)(struct archive*);

/// bsdtar's readers but mtree, in the order in which bsdtar asks them to bid: it takes the highest bid, and of equal
/// bids the first. Those that no extraction reads win a file only to have it refused after the first header.
constexpr Support bsdtar_formats[] = {
    archive_read_support_format_ar,   archive_read_support_format_cpio, archive_read_support_format_empty,
    archive_read_support_format_lha,  archive_read_support_format_tar,  archive_read_support_format_xar,
    archive_read_support_format_warc, archive_read_support_format_7zip, archive_read_support_format_cab,
    archive_read_support_format_rar,  archive_read_support_format_rar5, archive_read_support_format_iso9660,
    archive_read_support_format_zip};
/// Every filter that bsdtar tries. Those that hand the data to another program are left out of ours, which is
/// enough: bsdtar runs without them (see `extraction.cpp`), so a file that one of them wins is read by neither.
constexpr Support all_filters[] = {
    archive_read_support_filter_bzip2, archive_read_support_filter_compress, archive_read_support_filter_gzip,
    archive_read_support_filter_lzip,  archive_read_support_filter_lzma,     archive_read_support_filter_xz,
    archive_read_support_filter_uu,    archive_read_support_filter_rpm,      archive_read_support_filter_lrzip,
    archive_read_support_filter_lzop,  archive_read_support_filter_grzip,    archive_read_support_filter_lz4,
    archive_read_support_filter_zstd};

/// The filters that libarchive runs itself: those that would start a program say so with a warning.
const std::vector<Support>& own_filters() {
    static const auto filters = [] {
        std::vector<Support> own;
        for (const auto support : all_filters) {
            const Reader scratch(archive_read_new());
            if (scratch && support(scratch.get()) == ARCHIVE_OK) own.push_back(support);
        }
        return own;
    }();
    return filters;
}

Result<Reader> new_reader(std::span<const Support> formats) {
    Reader reader(archive_read_new());
    if (!reader) return custom_error("读不了这个压缩包: 内存不足");
    for (const auto support : own_filters()) (void)support(reader.get());
    // A library built without one of them reads the others.
    for (const auto support : formats) (void)support(reader.get());
    return reader;
}

/// Whatever bsdtar may take the file for, mtree aside, asked in bsdtar's order or in the reverse one.
enum class Order { Bsdtar, Reversed };
Result<Reader> new_reader(std::string_view options = {}, Order order = Order::Bsdtar) {
    std::vector<Support> formats(std::begin(bsdtar_formats), std::end(bsdtar_formats));
    if (order == Order::Reversed) std::reverse(formats.begin(), formats.end());
    auto reader = TRY(new_reader(formats));
    if (!options.empty() && archive_read_set_options(reader.get(), std::string(options).c_str()) < ARCHIVE_WARN) {
        return custom_error("读不了这个压缩包: 读取选项 {} 不可用", options);
    }
    return reader;
}

/// Why the library stopped, in words of ours: its own, which are English, go to the log.
std::string reason_of(struct archive* reader) {
    const char* said = archive_error_string(reader);
    const std::string text = said ? to_utf8_lossy(said) : std::string();
    if (!text.empty()) logger.info("libarchive 读不下去: {}", text);
    // The read callback's own failures carry the system's error number; the library's own are -1, or EINVAL for a
    // format it doesn't take.
    const int number = archive_errno(reader);
    if (number > 0 && number != EINVAL) {
        return fmt::format("读文件出错（{}）", refusal_of(number));
    }
    for (const auto* cut : {"runcated", "remature end", "nexpected end", "No progress is possible"}) {
        if (contains(text, cut)) return "压缩包不完整，后面的部分缺了";
    }
    if (contains(text, "Damaged tar archive")) return "tar 数据已损坏";
    if (text.empty()) return "格式不对或已损坏";
    return "数据已损坏，或者是这里读不了的格式";
}

Failure unreadable(struct archive* reader) {
    return custom_error("读不了这个压缩包: {}", reason_of(reader));
}

/// Somewhere to read the archive from, given up on when the caller's token fires.
class Source {
public:
    explicit Source(std::stop_token stop) : stop_(std::move(stop)) {}
    virtual ~Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    /// Opens the reader over this source.
    int open(struct archive* reader) {
        archive_read_set_callback_data(reader, this);
        archive_read_set_read_callback(reader, &Source::read_callback);
        archive_read_set_skip_callback(reader, &Source::skip_callback);
        archive_read_set_seek_callback(reader, &Source::seek_callback);
        return archive_read_open1(reader);
    }

    uint64_t size() const { return size_; }
    const std::stop_token& stop() const { return stop_; }
    /// Up to `most` bytes at `at`, which is below the size, as the reader gets them; none at a failure, with `errno`.
    std::string_view read_at(uint64_t at, size_t most) { return bytes_at(at, most); }

protected:
    /// Up to `most` bytes at `at`, which is below the size.
    virtual std::string_view bytes_at(uint64_t at, size_t most) = 0;
    uint64_t size_ = 0;

private:
    static la_ssize_t read_callback(struct archive* reader, void* data, const void** slice) {
        auto& source = *static_cast<Source*>(data);
        if (source.stop_.stop_requested()) {
            archive_set_error(reader, ECANCELED, "cancelled");
            return -1;
        }
        if (source.at_ >= source.size_) return 0;
        errno = 0;
        const auto got = source.bytes_at(source.at_, read_slice);
        if (got.empty()) {
            archive_set_error(reader, errno ? errno : EIO, "%s", std::strerror(errno ? errno : EIO));
            return -1;
        }
        *slice = got.data();
        source.at_ += got.size();
        return static_cast<la_ssize_t>(got.size());
    }
    /// Never past the end, so that a cut archive is read to its end and found cut.
    static la_int64_t skip_callback(struct archive*, void* data, la_int64_t request) {
        auto& source = *static_cast<Source*>(data);
        if (request <= 0 || source.at_ + static_cast<uint64_t>(request) > source.size_) return 0;
        source.at_ += static_cast<uint64_t>(request);
        return request;
    }
    static la_int64_t seek_callback(struct archive*, void* data, la_int64_t offset, int whence) {
        auto& source = *static_cast<Source*>(data);
        const auto base = whence == SEEK_CUR   ? static_cast<int64_t>(source.at_)
                          : whence == SEEK_END ? static_cast<int64_t>(source.size_)
                                               : 0;
        const auto to = base + offset;
        if (to < 0) return ARCHIVE_FATAL;
        source.at_ = static_cast<uint64_t>(to);
        return to;
    }

    std::stop_token stop_;
    uint64_t at_ = 0;
};

/// The archive's file, read in blocks by its own offsets, so that no one else's reads move them.
class FileSource final : public Source {
public:
    FileSource(const ArchiveFile& file, std::stop_token stop)
        : Source(std::move(stop)), fd_(file.descriptor()), block_(read_block) {
        size_ = static_cast<uint64_t>(file.opened().st_size);
    }

private:
    std::string_view bytes_at(uint64_t at, size_t most) override {
        if (at < block_at_ || at >= block_at_ + filled_) {
            const auto got = TEMP_FAILURE_RETRY(::pread(fd_, block_.data(), block_.size(), static_cast<off_t>(at)));
            if (got <= 0) {
                filled_ = 0;
                if (got == 0) errno = EIO;  // shorter than it was: another process cut it
                return {};
            }
            block_at_ = at;
            filled_ = static_cast<size_t>(got);
        }
        const auto offset = static_cast<size_t>(at - block_at_);
        return {block_.data() + offset, std::min(most, filled_ - offset)};
    }

    int fd_;
    std::vector<char> block_;
    uint64_t block_at_ = 0;
    size_t filled_ = 0;
};

class MemorySource final : public Source {
public:
    explicit MemorySource(std::string_view bytes) : Source({}), bytes_(bytes) { size_ = bytes.size(); }

private:
    std::string_view bytes_at(uint64_t at, size_t most) override { return bytes_.substr(at, most); }
    std::string_view bytes_;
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

bool is_listed_format(int format) {
    switch (format & ARCHIVE_FORMAT_BASE_MASK) {
        case ARCHIVE_FORMAT_TAR:
        case ARCHIVE_FORMAT_ZIP:
        case ARCHIVE_FORMAT_7ZIP:
        case ARCHIVE_FORMAT_RAR:
        case ARCHIVE_FORMAT_RAR_V5:
        case ARCHIVE_FORMAT_CAB:
            return true;
        default:
            return false;
    }
}

/// As the library names the format, or by its kind where it names none.
std::string format_name(struct archive* reader) {
    if (const char* name = archive_format_name(reader)) return to_utf8_lossy(name);
    switch (archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) {
        case ARCHIVE_FORMAT_WARC:
            return "WARC";
        default:
            return fmt::format("未知（{:#x}）", archive_format(reader));
    }
}

/// Whether the formats that undo their own compression (all that are listed but tar and zip, whose entries are
/// skipped by seeking), or a compressed stream, must be read through to reach the next header: then that reading is
/// the listing's work, measured and stoppable block by block.
bool reads_data_through(struct archive* reader) {
    const auto format = archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK;
    return archive_filter_count(reader) > 1 ||
           (is_listed_format(format) && format != ARCHIVE_FORMAT_TAR && format != ARCHIVE_FORMAT_ZIP);
}

/// One pass over the archive.
struct Pass {
    std::vector<ArchiveEntry> entries;
    std::optional<AppError> cut;
    /// Some name was not what the locale takes: not UTF-8, or not of the code page that the options name.
    bool foreign_names = false;
    bool zip = false;
    /// The cut is a verdict on the whole archive, known before anything is written.
    bool whole_refused = false;
    /// How many gzip streams lie one in another from the file inwards, which the reader undoes unchecked.
    size_t gzip_layers = 0;
};

/// What reading the archive through may cost: as much as an extraction may write without a listing.
uint64_t most_work(uint64_t archive_bytes) {
    return bound_of_archive(archive_bytes).bytes;
}

Failure too_much_work(uint64_t work, uint64_t archive_bytes) {
    return custom_error(
        "读不了这个压缩包: 为列出内容已解开 {}，比这么大（{}）的压缩包能解出的还多，不再读下去（可能是恶意的压缩包）",
        size_text(work), size_text(archive_bytes));
}

Status read_data_through(struct archive* reader, struct archive_entry* header, const Source& source,
                         uint64_t& data_read) {
    // Data that can't be read without a key is skipped as it always was.
    if (archive_entry_is_encrypted(header)) return {};
    const auto most = most_work(source.size());
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const auto read = archive_read_data_block(reader, &block, &size, &offset);
        if (source.stop().stop_requested()) return cancelled();
        // An entry whose data the library can't undo, such as one of a method it lacks, is skipped as before.
        if (read == ARCHIVE_EOF || read == ARCHIVE_FAILED) return {};
        if (read < ARCHIVE_WARN) return unreadable(reader);
        data_read = saturating_add(data_read, size);
        const auto work =
            std::max(data_read, static_cast<uint64_t>(std::max<la_int64_t>(archive_filter_bytes(reader, 0), 0)));
        if (work > most) return too_much_work(work, source.size());
    }
}

/// How many gzip streams the reader undoes from the file inwards, before any other filter.
size_t gzip_layers_of(struct archive* reader) {
    size_t layers = 0;
    // The last filter is the file itself; the first is the one nearest the format.
    for (int at = archive_filter_count(reader) - 2; at >= 0 && archive_filter_code(reader, at) == ARCHIVE_FILTER_GZIP;
         --at) {
        ++layers;
    }
    return layers;
}

/// Every gzip member's CRC-32 and length, on the bytes that bsdtar reads, each layer's output bounded as a listing's
/// work is.
Status check_gzip(Source& source, size_t layers) {
    const auto most = most_work(source.size());
    std::vector<std::unique_ptr<GzipMembers>> held;
    GzipMembers::Onward onward;
    for (size_t layer = 0; layer < layers; ++layer) {
        held.push_back(std::make_unique<GzipMembers>([next = std::move(onward), most, &source, inflated = uint64_t{0}](
                                                         std::string_view piece) mutable -> Status {
            inflated += piece.size();
            if (inflated > most) return too_much_work(inflated, source.size());
            return next ? next(piece) : Status();
        }));
        onward = [outer = held.back().get()](std::string_view piece) { return outer->feed(piece); };
    }
    for (uint64_t at = 0; at < source.size();) {
        if (source.stop().stop_requested()) return cancelled();
        errno = 0;
        const auto piece = source.read_at(at, read_block);
        if (piece.empty()) return custom_error("读不了这个压缩包: 读文件出错（{}）", refusal_of(errno ? errno : EIO));
        TRY(onward(piece));
        at += piece.size();
    }
    // The outermost first: an inner stream ends only once all that the outer one holds has reached it.
    for (auto layer = held.rbegin(); layer != held.rend(); ++layer) TRY((*layer)->finish());
    return {};
}

using SourceMaker = std::function<std::unique_ptr<Source>()>;

/// The format that a reader takes a file for, known once its first header is read.
struct Face {
    int base = 0;
    std::string name;
};

/// Of equal bids bsdtar takes the first reader's: a file that two readers bid for alike has a face for each, and which
/// one comes out would hang on nothing but that order. The readers asked in the reverse order give it to another.
/// Read before the listing's own reader and let go at once: a ZIP's reader holds its whole central directory from
/// the first header on, and two of them at once would hold it twice.
Result<Face> reversed_face(const SourceMaker& source) {
    auto reader = TRY(new_reader({}, Order::Reversed));
    const auto other = source();
    struct archive_entry* header = nullptr;
    if (other->open(reader.get()) == ARCHIVE_OK) (void)archive_read_next_header(reader.get(), &header);
    if (other->stop().stop_requested()) return cancelled();
    const auto format = archive_format(reader.get());
    return Face{format & ARCHIVE_FORMAT_BASE_MASK, format ? format_name(reader.get()) : "另一种"};
}

Status refuse_two_faces(const Face& other, struct archive* chosen) {
    if (other.base == (archive_format(chosen) & ARCHIVE_FORMAT_BASE_MASK)) return {};
    return custom_error("读不了这个压缩包: 它既能当 {} 格式读，也能当 {} 格式读，读出的内容可能不同，为安全起见不解压",
                        format_name(chosen), other.name);
}

/// Whether a pass also makes sure that the file has one face: the first does, and a pass again under other options
/// reads the same face.
enum class Faces { Check, Known };

/// Each header in turn; a damaged or cut archive ends the pass where bsdtar would fail, and so does one held too
/// large. Failures of the whole archive, such as a format that no extraction reads, are the pass's own failure.
Result<Pass> read_pass(const SourceMaker& make_source, std::string_view options, Faces faces) {
    const Utf8Names names;
    const auto other = faces == Faces::Check ? std::optional(TRY(reversed_face(make_source))) : std::nullopt;
    auto reader_held = TRY(new_reader(options));
    auto* reader = reader_held.get();
    const auto source_held = make_source();
    auto& source = *source_held;
    if (source.open(reader) != ARCHIVE_OK) {
        if (source.stop().stop_requested()) return cancelled();
        return unreadable(reader);
    }
    Pass pass;
    size_t name_bytes = 0;
    uint64_t data_read = 0;
    for (bool first = true;; first = false) {
        struct archive_entry* header = nullptr;
        const int read = archive_read_next_header(reader, &header);
        if (source.stop().stop_requested()) return cancelled();
        if (first) {
            // The format is the one bsdtar chooses, known once the first header is read.
            const auto format = archive_format(reader);
            if (format == 0) return unreadable(reader);
            if (other) TRY(refuse_two_faces(*other, reader));
            if ((format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_EMPTY) {
                return custom_error("读不了这个压缩包: 文件是空的");
            }
            if (!is_listed_format(format)) {
                return custom_error(
                    "读不了这个压缩包: 它的内容是 {} 格式，不是 tar、zip、7z、rar 或 cab，为安全起见不解压",
                    format_name(reader));
            }
            pass.zip = (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
            pass.gzip_layers = gzip_layers_of(reader);
        }
        if (read == ARCHIVE_EOF) return pass;
        // A warning, such as a name that isn't of the locale, still gives the entry; a retry means damage.
        if (read != ARCHIVE_OK && read != ARCHIVE_WARN) {
            pass.cut = unreadable(reader).value();
            return pass;
        }
        auto entry = entry_of(header);
        pass.foreign_names = pass.foreign_names || !archive_entry_pathname(header) || !is_utf8(entry.name);
        if (!entry.name.empty()) {
            name_bytes += entry.name.size();
            if (pass.entries.size() == most_entries || name_bytes > most_name_bytes) {
                pass.cut = custom_error("读不了这个压缩包: 条目超过 {} 个，或名字合计超过 {} MiB", most_entries,
                                        most_name_bytes >> 20)
                               .value();
                pass.whole_refused = true;
                return pass;
            }
            pass.entries.push_back(std::move(entry));
        }
        if (reads_data_through(reader)) {
            if (auto through = read_data_through(reader, header, source, data_read); !through) {
                if (source.stop().stop_requested()) return cancelled();
                pass.cut = through.error();
                return pass;
            }
        }
    }
}

/// The first pass reads names as they are; a ZIP in which some are not UTF-8 is read again in the Chinese code page,
/// which is taken when it reads every name.
Result<ArchiveListing> read_archive(const SourceMaker& source) {
    auto pass = TRY(read_pass(source, {}, Faces::Check));
    if (!pass.cut && pass.gzip_layers > 0) {
        const auto whole = source();
        if (auto checked = check_gzip(*whole, pass.gzip_layers); !checked) {
            if (whole->stop().stop_requested()) return cancelled();
            pass.cut = checked.error();
            pass.whole_refused = true;
        }
    }
    std::string options;
    if (pass.zip && pass.foreign_names) {
        auto again = TRY(read_pass(source, chinese_names, Faces::Known));
        if (!again.foreign_names && again.entries.size() == pass.entries.size()) {
            pass = std::move(again);
            options = chinese_names;
        }
    }
    return ArchiveListing{std::make_shared<const std::vector<ArchiveEntry>>(std::move(pass.entries)), options,
                          std::move(pass.cut), pass.whole_refused};
}

/// bsdtar also reads mtree, whose entries name files of this disk to copy in: a file that mtree bids for at all is
/// refused, whichever format would win it. Only the bid is asked for, so no file it names is opened.
Status refuse_file_lists(Source& source) {
    auto reader = TRY(new_reader(std::initializer_list<Support>{archive_read_support_format_mtree}));
    if (source.open(reader.get()) == ARCHIVE_OK) {
        return custom_error("读不了这个压缩包: 它的内容像一份列出本机文件的清单（mtree），为安全起见不解压");
    }
    if (source.stop().stop_requested()) return cancelled();
    return {};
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
    const auto source = [bytes] { return std::make_unique<MemorySource>(bytes); };
    TRY(refuse_file_lists(*source()));
    auto listing = TRY(read_archive(source));
    if (listing.cut) return fail(*listing.cut);
    return *listing.entries;
}

ArchiveFile::ArchiveFile(fs::path path, UniqueFd file, const struct stat& opened)
    : path_(std::move(path)), file_(std::move(file)), opened_(opened) {}

Result<ArchiveFile> ArchiveFile::open(const fs::path& archive) {
    TRY(tar_program_path());
    TRY(check_archive_readable(archive));
    // Without following a link, and without waiting on a FIFO that was put in its place meanwhile.
    struct stat seen {};
    if (::lstat(archive.c_str(), &seen) == 0 && S_ISLNK(seen.st_mode)) return invalid_input("不是文件: {}", archive);
    auto file = TRY_OR(open_file(archive, O_RDONLY | O_NONBLOCK | O_NOFOLLOW),
                       invalid_input("{}", in_our_words(error, fmt::format("读不了 {}", archive)).value().text));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return io_error("读不了 {}: {}", archive, refusal_of(errno));
    if (!S_ISREG(info.st_mode)) return invalid_input("不是文件: {}", archive);
    return ArchiveFile(archive, std::move(file), info);
}

bool ArchiveFile::unchanged() const {
    struct stat now {};
    return ::fstat(file_.get(), &now) == 0 && identity_of(now) == identity_of(opened_);
}

std::string ArchiveFile::name_for_child() const {
    return fmt::format("/proc/{}/fd/{}", ::getpid(), file_.get());
}

Result<ArchiveListing> list_archive_file(const ArchiveFile& file, std::stop_token stop) {
    const auto identity = identity_of(file.opened());
    const auto changed = [] { return custom_error("读不了这个压缩包: 读的时候它被改动了（改写、移动或删除）"); };
    if (!file.unchanged()) return changed();
    if (auto hit = cached(identity)) return *hit;
    const auto source = [&] { return std::make_unique<FileSource>(file, stop); };
    TRY(refuse_file_lists(*source()));
    auto listing = TRY(read_archive(source));
    // Written to while it was read: neither reading holds.
    if (!file.unchanged()) return changed();
    remember(identity, listing);
    return listing;
}

Result<Listing> list_archive_with_tar(const fs::path& archive, std::stop_token stop) {
    const auto file = TRY(ArchiveFile::open(archive));
    auto listing = TRY(list_archive_file(file, std::move(stop)));
    if (listing.cut) return fail(*listing.cut);
    return listing.entries;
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
