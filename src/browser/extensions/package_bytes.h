#pragma once

#include <functional>
#include <string>

#include "base/files.h"

// The bytes of a package, whether downloaded into memory or lying in a file that is read as it goes, so that a
// large local package is never held whole.
namespace tavik::browser::extensions {

/// An unsigned number stored least significant byte first, as the containers' fields are.
uint64_t little_endian(std::string_view bytes);

class PackageBytes {
public:
    /// Borrows the bytes, which must outlive it.
    static PackageBytes in_memory(std::string_view bytes);
    static Result<PackageBytes> open(const fs::path& file);

    uint64_t size() const { return size_; }
    /// Exactly `count` bytes at `offset`, which the caller checked against `size()`.
    Result<std::string> read(uint64_t offset, size_t count) const;
    /// The same as a view: of the bytes themselves when they are in memory, else of `storage`, which it fills.
    Result<std::string_view> view(uint64_t offset, size_t count, std::string& storage) const;
    /// Feeds everything from `offset` to the end to `consume`, a piece at a time.
    Status each_piece(uint64_t offset, const std::function<void(std::string_view)>& consume) const;

    /// The bytes when they are in memory.
    std::optional<std::string_view> memory() const {
        return file_ ? std::nullopt : std::optional<std::string_view>(bytes_);
    }
    const fs::path& path() const { return path_; }

private:
    std::string_view bytes_;
    fs::path path_;
    std::optional<UniqueFd> file_;
    uint64_t size_ = 0;
};

}  // namespace tavik::browser::extensions
