#include <fcntl.h>

#include "browser/extensions/unpack.h"

#include <sys/stat.h>
#include <zip.h>

#include "base/text.h"
#include "browser/extensions/archive_directory.h"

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
    TRY(check_archive_directory(package, offset));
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
