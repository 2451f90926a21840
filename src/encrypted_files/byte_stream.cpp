#include "encrypted_files/byte_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavik::encrypted_files {

Result<size_t> read_fully(ByteSource& source, std::span<char> into) {
    size_t filled = 0;
    while (filled < into.size()) {
        const auto count = TRY(source.read(into.subspan(filled)));
        if (count == 0) break;
        filled += count;
    }
    return filled;
}

Result<size_t> FileSource::read(std::span<char> into) {
    while (true) {
        const auto count = ::read(file_.get(), into.data(), into.size());
        if (count >= 0) return static_cast<size_t>(count);
        if (errno != EINTR) return os_error(errno);
    }
}

Result<size_t> BytesSource::read(std::span<char> into) {
    const auto count = std::min(into.size(), rest_.size());
    std::memcpy(into.data(), rest_.data(), count);
    rest_.remove_prefix(count);
    return count;
}

}  // namespace tavik::encrypted_files
