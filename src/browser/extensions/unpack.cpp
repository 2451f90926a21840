#include <fcntl.h>

#include "browser/extensions/unpack.h"

#include <sys/stat.h>
#include <zip.h>

#include "base/text.h"

namespace tavik::browser::extensions {
namespace {

constexpr size_t copy_chunk = 256 * 1024;

struct ArchiveClose {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryClose {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveClose>;

Failure unreadable(std::string_view why) {
    return invalid_input("安装包解不开：{}", why);
}
Failure outside_path() {
    return dangerous_operation("安装包里有指向扩展目录以外的文件路径，已停止安装");
}

std::string zip_error_text(zip_error_t& error) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

Result<Archive> open_archive(const PackageBytes& package, uint64_t offset) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = nullptr;
    if (const auto bytes = package.memory()) {
        source = zip_source_buffer_create(bytes->data() + offset, bytes->size() - offset, 0, &error);
    } else {
        source = zip_source_file_create(package.path().c_str(), offset,
                                        static_cast<zip_int64_t>(package.size() - offset), &error);
    }
    if (!source) return unreadable(zip_error_text(error));
    Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        zip_source_free(source);
        return unreadable(zip_error_text(error));
    }
    zip_error_fini(&error);
    return archive;
}

// The end records of a ZIP archive: where the reader finds how many entries its directory holds.
constexpr std::string_view end_magic = "PK\x05\x06";
constexpr std::string_view end64_locator_magic = "PK\x06\x07";
constexpr std::string_view end64_magic = "PK\x06\x06";
constexpr size_t end_length = 22;
constexpr size_t end64_locator_length = 20;
constexpr size_t end64_length = 56;
constexpr uint64_t zip64_count = 0xffff;
/// The end record may be followed by a comment of up to 64 KiB, and the 64-bit locator stands before it.
constexpr uint64_t end_search_length = 0xffff + end_length + end64_locator_length;

/// The entry count of the 64-bit end record that the locator at `locator` names, if it can be read.
std::optional<uint64_t> end64_entries(const PackageBytes& package, uint64_t offset, std::string_view tail,
                                      size_t locator) {
    const auto record = little_endian(tail.substr(locator + 8, 8));
    const auto archive_size = package.size() - offset;
    if (record > archive_size || archive_size - record < end64_length) return std::nullopt;
    const auto bytes = package.read(offset + record, end64_length);
    if (!bytes || !bytes->starts_with(end64_magic)) return std::nullopt;
    return little_endian(std::string_view(*bytes).substr(32, 8));
}

/// Refuses an archive whose end records declare more entries than a package may hold, before the archive reader
/// opens it: that reader builds a record for every entry its directory declares, which for a hostile archive of a
/// million small entries is many times the file. Every end record that the reader might take is looked at.
Status check_declared_entries(const PackageBytes& package, uint64_t offset) {
    const auto archive_size = package.size() - offset;
    const auto length = std::min(archive_size, end_search_length);
    const auto tail = TRY(package.read(package.size() - length, static_cast<size_t>(length)));
    for (auto at = tail.find(end_magic); at != std::string::npos && tail.size() - at >= end_length;
         at = tail.find(end_magic, at + 1)) {
        const std::string_view record = std::string_view(tail).substr(at, end_length);
        const auto on_disk = little_endian(record.substr(8, 2));
        const auto total = little_endian(record.substr(10, 2));
        // The reader gives up on a record whose two counts differ before it builds anything; a count of all ones
        // says that the 64-bit record holds it.
        if (on_disk == total && total != zip64_count && total > max_package_entries) return package_too_large();
        if (at < end64_locator_length) continue;
        const auto locator = at - end64_locator_length;
        if (std::string_view(tail).substr(locator, 4) != end64_locator_magic) continue;
        const auto entries = end64_entries(package, offset, tail, locator);
        if (entries && *entries > max_package_entries) return package_too_large();
    }
    return {};
}

enum class EntryType { File, Folder, Link, Other };

EntryType entry_type(zip_t* archive, zip_uint64_t index, std::string_view name) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
        switch ((attributes >> 16) & S_IFMT) {
            case S_IFLNK:
                return EntryType::Link;
            case S_IFDIR:
                return EntryType::Folder;
            case 0:
            case S_IFREG:
                break;
            default:
                return EntryType::Other;
        }
    }
    return name.ends_with('/') || name.ends_with('\\') ? EntryType::Folder : EntryType::File;
}

/// Copies one entry into a new file, counting against what may still be written.
Status write_entry(zip_t* archive, zip_uint64_t index, const fs::path& path, uint64_t& written) {
    std::unique_ptr<zip_file_t, EntryClose> entry(zip_fopen_index(archive, index, 0));
    if (!entry) return unreadable(zip_strerror(archive));
    auto file = TRY(open_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW));
    std::string buffer(copy_chunk, '\0');
    while (true) {
        const auto got = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (got < 0) return unreadable(zip_file_strerror(entry.get()));
        if (got == 0) return {};
        written += static_cast<uint64_t>(got);
        if (written > max_unpacked_bytes) return package_too_large();
        TRY(write_all(file, std::string_view(buffer).substr(0, static_cast<size_t>(got))));
    }
}

Status copy_file_bounded(const fs::path& source, const fs::path& target, uint64_t& written) {
    const auto from = TRY(open_file(source, O_RDONLY));
    const auto to = TRY(open_file(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW));
    while (true) {
        const auto piece = TRY(read_up_to(from, copy_chunk));
        if (piece.empty()) return {};
        written += piece.size();
        if (written > max_unpacked_bytes) return package_too_large();
        TRY(write_all(to, piece));
    }
}

Status copy_tree(const fs::path& source, const fs::path& target, uint64_t& files, uint64_t& written) {
    TRY(create_private_folders(target));
    auto reader = TRY(FolderReader::open(source));
    while (auto next = TRY(reader.next())) {
        const auto name = next->filename();
        if (name == ".git") continue;
        std::error_code error;
        const auto status = fs::symlink_status(*next, error);
        if (error) return os_error(error);
        if (fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
            TRY(copy_tree(*next, target / name, files, written));
        } else if (fs::is_regular_file(status)) {
            if (++files > max_package_entries) return package_too_large();
            TRY(copy_file_bounded(*next, target / name, written));
        }
    }
    return {};
}

}  // namespace

Failure package_too_large() {
    return invalid_input("扩展太大（超过 {} 个文件或解开后超过 {} MB），已停止安装", max_package_entries,
                         max_unpacked_bytes >> 20);
}

std::optional<fs::path> archive_entry_path(std::string_view name) {
    if (name.empty() || contains(name, '\0')) return std::nullopt;
    std::string text(name);
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.starts_with('/')) return std::nullopt;
    if (text.size() >= 2 && is_ascii_alpha(text[0]) && text[1] == ':') return std::nullopt;
    std::vector<std::string_view> parts;
    for (const auto part : split(text, "/")) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    fs::path path;
    for (const auto part : parts) path /= std::string(part);
    return path;
}

Status extract_archive(const PackageBytes& package, uint64_t offset, const fs::path& target) {
    TRY(check_declared_entries(package, offset));
    auto archive = TRY(open_archive(package, offset));
    const auto count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) return unreadable(zip_strerror(archive.get()));
    if (static_cast<uint64_t>(count) > max_package_entries) return package_too_large();
    TRY(create_private_folders(target));
    uint64_t written = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        if (!raw) return unreadable(zip_strerror(archive.get()));
        const std::string_view name(raw);
        const auto relative = archive_entry_path(name);
        if (!relative) return outside_path();
        const auto type = entry_type(archive.get(), index, name);
        if (type == EntryType::Link) return dangerous_operation("安装包里有符号链接，已停止安装");
        // Devices, FIFOs and sockets are nothing an extension holds; they are left out.
        if (type == EntryType::Other) continue;
        if (type == EntryType::Folder) {
            if (!relative->empty()) TRY(create_private_folders(target / *relative));
            continue;
        }
        if (relative->empty()) return outside_path();
        TRY(create_private_folders((target / *relative).parent_path()));
        TRY(write_entry(archive.get(), index, target / *relative, written));
    }
    return {};
}

Status copy_extension_folder(const fs::path& source, const fs::path& target) {
    uint64_t files = 0;
    uint64_t written = 0;
    return copy_tree(source, target, files, written);
}

}  // namespace tavik::browser::extensions
