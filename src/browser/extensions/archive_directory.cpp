#include "browser/extensions/archive_directory.h"

#include "browser/extensions/unpack.h"

namespace tavik::browser::extensions {
namespace {

constexpr std::string_view end_magic = "PK\x05\x06";
constexpr std::string_view end64_locator_magic = "PK\x06\x07";
constexpr std::string_view end64_magic = "PK\x06\x06";
constexpr std::string_view entry_magic = "PK\x01\x02";
constexpr size_t end_length = 22;
constexpr size_t end64_locator_length = 20;
constexpr size_t end64_length = 56;
constexpr size_t entry_length = 46;
constexpr size_t extra_field_head = 4;
/// A count of all ones in the end record leaves it to the 64-bit record.
constexpr uint64_t zip64_count = 0xffff;
/// The end record may be followed by a comment of up to 64 KiB, and the 64-bit locator stands before it.
constexpr uint64_t end_search_length = 0xffff + end_length + end64_locator_length;
/// Real archives carry a few extra fields an entry (times, an owner, 64-bit sizes); each costs the reader some fifty
/// bytes for the four it takes in the file.
constexpr uint64_t max_extra_fields = 8 * max_package_entries;

Failure too_many_extra_fields() {
    return invalid_input("安装包解不开：文件目录里的附加字段太多");
}

/// Where an end record says the directory lies, and how many entries it holds.
struct DirectoryEnd {
    uint64_t entries = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

DirectoryEnd read_end(std::string_view record) {
    return {.entries = little_endian(record.substr(10, 2)),
            .offset = little_endian(record.substr(16, 4)),
            .size = little_endian(record.substr(12, 4))};
}

/// The 64-bit end record that the locator names, if it can be read.
std::optional<DirectoryEnd> read_end64(const PackageBytes& package, uint64_t offset, std::string_view locator) {
    const auto record = little_endian(locator.substr(8, 8));
    const auto archive_size = package.size() - offset;
    if (record > archive_size || archive_size - record < end64_length) return std::nullopt;
    const auto bytes = package.read(offset + record, end64_length);
    if (!bytes || !bytes->starts_with(end64_magic)) return std::nullopt;
    const std::string_view end(*bytes);
    return DirectoryEnd{.entries = little_endian(end.substr(32, 8)),
                        .offset = little_endian(end.substr(48, 8)),
                        .size = little_endian(end.substr(40, 8))};
}

/// The extra fields of one entry's block, counted as the archive reader parses them.
uint64_t extra_fields_in(std::string_view block) {
    uint64_t count = 0;
    while (block.size() >= extra_field_head) {
        const auto length = little_endian(block.substr(2, 2));
        if (length > block.size() - extra_field_head) break;
        block.remove_prefix(extra_field_head + length);
        ++count;
    }
    return count;
}

/// Views of a part of the package that a walk moves forward through, read a window at a time from a file: a
/// directory of 20,000 entries costs a few reads rather than two for each entry.
class ForwardViews {
public:
    explicit ForwardViews(const PackageBytes& package) : package_(package) {}

    Result<std::string_view> at(uint64_t position, size_t count) {
        if (package_.memory()) return package_.view(position, count, window_);
        if (position < start_ || position + count > start_ + window_.size()) {
            start_ = position;
            window_ = TRY(
                package_.read(position, std::max<size_t>(count, std::min(window_size, package_.size() - position))));
        }
        return std::string_view(window_).substr(position - start_, count);
    }

private:
    static constexpr uint64_t window_size = 1 << 20;
    const PackageBytes& package_;
    uint64_t start_ = 0;
    std::string window_;
};

/// The directory's entries as far as they read, one at a time, with their extra fields counted.
Status check_directory(const PackageBytes& package, uint64_t offset, const DirectoryEnd& end) {
    if (end.entries > max_package_entries) return package_too_large();
    const auto archive_size = package.size() - offset;
    if (end.offset > archive_size || end.size > archive_size - end.offset) return {};
    auto at = offset + end.offset;
    auto left = end.size;
    uint64_t fields = 0;
    ForwardViews views(package);
    for (uint64_t entry = 0; entry < end.entries && left >= entry_length; ++entry) {
        const auto head = TRY(views.at(at, entry_length));
        if (!head.starts_with(entry_magic)) break;
        const auto name = little_endian(head.substr(28, 2));
        const auto extra = little_endian(head.substr(30, 2));
        const auto comment = little_endian(head.substr(32, 2));
        const auto length = entry_length + name + extra + comment;
        if (length > left) break;
        fields += extra_fields_in(TRY(views.at(at + entry_length + name, extra)));
        if (fields > max_extra_fields) return too_many_extra_fields();
        at += length;
        left -= length;
    }
    return {};
}

}  // namespace

Status check_archive_directory(const PackageBytes& package, uint64_t offset) {
    const auto archive_size = package.size() - offset;
    const auto length = std::min(archive_size, end_search_length);
    std::string storage;
    const auto view = TRY(package.view(package.size() - length, static_cast<size_t>(length), storage));
    for (auto at = view.find(end_magic); at != std::string_view::npos && view.size() - at >= end_length;
         at = view.find(end_magic, at + 1)) {
        const auto record = view.substr(at, end_length);
        // The reader gives up on a record whose two counts differ before it builds anything.
        const auto on_disk = little_endian(record.substr(8, 2));
        const auto end = read_end(record);
        if (on_disk == end.entries && end.entries != zip64_count) TRY(check_directory(package, offset, end));
        if (at < end64_locator_length) continue;
        const auto locator = view.substr(at - end64_locator_length);
        if (!locator.starts_with(end64_locator_magic)) continue;
        if (const auto end64 = read_end64(package, offset, locator)) TRY(check_directory(package, offset, *end64));
    }
    return {};
}

}  // namespace tavik::browser::extensions
