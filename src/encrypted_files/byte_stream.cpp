/*
 * Moves bytes between descriptors, memory and callers' buffers through the source and sink
 * interfaces. Sources may return fewer bytes than asked, and looping until a buffer is full is
 * left to the shared helper. The streaming sink gathers writes into blocks and hands them on when
 * full, so its last partial block reaches the file only through an explicit flush.
 */
#include "encrypted_files/byte_stream.h"

#include <fcntl.h>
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
        // An interrupted call has transferred nothing, so it is simply repeated.
        if (errno != EINTR) return os_error(errno);
    }
}

namespace {

constexpr size_t sink_block = 1 << 20;
constexpr uint64_t write_back_span = 8 << 20;

}  // namespace

StreamingFileSink::StreamingFileSink(const UniqueFd& file) : file_(file) {
    buffer_.reserve(sink_block);
}

StreamingFileSink::~StreamingFileSink() {
    std::fill(buffer_.begin(), buffer_.end(), '\0');
}

Status StreamingFileSink::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // The buffer never grows past its reservation, so it isn't reallocated. A write of 2.5 MiB
        // into an empty buffer flushes twice and leaves 0.5 MiB waiting.
        const auto taken = std::min(bytes.size(), sink_block - buffer_.size());
        buffer_.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        if (buffer_.size() == sink_block) TRY(flush());
    }
    return {};
}

Status StreamingFileSink::flush() {
    TRY(write_all(file_, buffer_));
    written_ += buffer_.size();
    // Overwriting must precede the clear, after which the range would be empty.
    std::fill(buffer_.begin(), buffer_.end(), '\0');
    buffer_.clear();
    // Only a hint: a file system without it is flushed whole later.
    if (written_ - sent_back_ >= write_back_span) {
        ::sync_file_range(file_.get(), static_cast<off_t>(sent_back_), static_cast<off_t>(written_ - sent_back_),
                          SYNC_FILE_RANGE_WRITE);
        sent_back_ = written_;
    }
    return {};
}

Result<size_t> BytesSource::read(std::span<char> into) {
    const auto count = std::min(into.size(), rest_.size());
    std::memcpy(into.data(), rest_.data(), count);
    rest_.remove_prefix(count);
    return count;
}

}  // namespace tavik::encrypted_files
