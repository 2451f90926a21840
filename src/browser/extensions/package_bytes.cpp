/*
 * Serves the bytes of a package by offset, from a borrowed view or from an open file; whether
 * `file_` is set decides which. The size is taken once on opening, and a file found shorter than
 * that later gives an error instead of missing data.
 */
#include <fcntl.h>

#include "browser/extensions/package_bytes.h"

namespace tavik::browser::extensions {
namespace {
constexpr size_t piece_size = 1 << 20;
}

uint64_t little_endian(std::string_view bytes) {
    uint64_t value = 0;
    // Goes from the last byte to the first: bytes 34 12 (hexadecimal) give 0x12, then 0x1234.
    for (size_t i = bytes.size(); i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

PackageBytes PackageBytes::in_memory(std::string_view bytes) {
    PackageBytes package;
    package.size_ = bytes.size();
    package.bytes_ = bytes;
    return package;
}

Result<PackageBytes> PackageBytes::open(const fs::path& file) {
    PackageBytes package;
    package.file_ = TRY(open_file(file, O_RDONLY));
    package.size_ = TRY(size_of(*package.file_));
    package.path_ = file;
    return package;
}

Result<std::string> PackageBytes::read(uint64_t offset, size_t count) const {
    // `substr` throws for an offset past the end and shortens a count that runs past it.
    if (!file_) return std::string(bytes_.substr(offset, count));
    std::string bytes(count, '\0');
    const auto got = TRY(read_at(*file_, offset, bytes));
    if (got != count) return io_error("文件在读的时候变短了");
    return bytes;
}

Result<std::string_view> PackageBytes::view(uint64_t offset, size_t count, std::string& storage) const {
    if (!file_) return bytes_.substr(offset, count);
    storage = TRY(read(offset, count));
    // Valid only until `storage` is changed or destroyed.
    return std::string_view(storage);
}

Status PackageBytes::each_piece(uint64_t offset, const std::function<void(std::string_view)>& consume) const {
    if (!file_) {
        consume(bytes_.substr(offset));
        return {};
    }
    std::string piece(piece_size, '\0');
    while (offset < size_) {
        const auto got = TRY(read_at(*file_, offset, piece));
        if (got == 0) return io_error("文件在读的时候变短了");
        // The buffer is reused, so `consume` must not keep the view after it returns.
        consume(std::string_view(piece).substr(0, got));
        offset += got;
    }
    return {};
}

}  // namespace tavik::browser::extensions
