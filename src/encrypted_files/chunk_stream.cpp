/*
 * Seals plaintext into numbered chunks and opens them again in the same order. The writer gathers
 * bytes until a chunk is full, seals it and passes it to the sink; the reader pulls one sealed
 * chunk at a time from its source. Both count from 0, and that count goes into the associated
 * data, so a chunk moved to another place fails to open.
 */
#include "encrypted_files/chunk_stream.h"

#include "base/random.h"
#include "crypto/cipher.h"

namespace tavik::encrypted_files {

std::string chunk_associated_data(uint64_t index, std::string_view nonce_base) {
    std::string associated(8, '\0');
    // Fills from the last byte backwards, lowest bits first, which gives big-endian order: index
    // 258 ends in the bytes 1, 2.
    for (int at = 7; at >= 0; --at, index >>= 8) associated[at] = static_cast<char>(index & 0xff);
    associated.append(nonce_base);
    return associated;
}

Status seal_chunk_into(const Secret& key, std::string_view nonce_base, uint64_t index, std::string_view plaintext,
                       std::span<char> out) {
    // Checked first, because the spans cut from the output below require it to be large enough.
    if (out.size() < plaintext.size() + chunk_overhead) {
        return encryption_failed("AES-GCM 加密失败: {}", "output too small");
    }
    // The nonce is drawn anew for each call, so sealing the same index again under the same key
    // doesn't reuse one.
    fill_random(out.first(crypto::nonce_size));
    return crypto::gcm_seal_into(key, std::string_view(out.data(), crypto::nonce_size), plaintext,
                                 chunk_associated_data(index, nonce_base), out.subspan(crypto::nonce_size));
}

bool open_chunk_into(const Secret& key, std::string_view nonce_base, uint64_t index, std::string_view chunk,
                     std::span<char> out) {
    if (chunk.size() < chunk_overhead) return false;
    return crypto::gcm_open_into(key, chunk.substr(0, crypto::nonce_size), chunk.substr(crypto::nonce_size),
                                 chunk_associated_data(index, nonce_base), out)
        .has_value();
}

Result<std::string> seal_chunk(const Secret& key, std::string_view nonce_base, uint64_t index,
                               std::string_view plaintext) {
    std::string chunk(plaintext.size() + chunk_overhead, '\0');
    TRY(seal_chunk_into(key, nonce_base, index, plaintext, chunk));
    return chunk;
}

std::optional<Secret> open_chunk(const Secret& key, std::string_view nonce_base, uint64_t index,
                                 std::string_view chunk) {
    // Without this check the subtraction below would wrap around to a huge size.
    if (chunk.size() < chunk_overhead) return std::nullopt;
    std::string plaintext(chunk.size() - chunk_overhead, '\0');
    if (!open_chunk_into(key, nonce_base, index, chunk, plaintext)) return std::nullopt;
    return Secret(std::move(plaintext));
}

ChunkWriter::ChunkWriter(const Secret& key, std::string_view nonce_base, ByteSink& sink)
    : key_(key), nonce_base_(nonce_base), sink_(sink) {
    buffer_.reserve(chunk_plaintext_size);
}

ChunkWriter::~ChunkWriter() {
    wipe(buffer_);
}

Status ChunkWriter::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto taken = std::min(bytes.size(), chunk_plaintext_size - buffer_.size());
        buffer_.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        // Sealing as soon as the buffer fills leaves room on each pass of the loop. Writing 40000
        // bytes to a fresh writer seals 32768 and keeps 7232.
        if (buffer_.size() == chunk_plaintext_size) TRY(seal_buffer());
    }
    return {};
}

Status ChunkWriter::finish() {
    // After a whole number of chunks nothing is left, so no empty chunk is added; an empty
    // plaintext yields no chunk at all.
    if (!buffer_.empty()) TRY(seal_buffer());
    return {};
}

Status ChunkWriter::seal_buffer() {
    TRY(sink_.write(TRY(seal_chunk(key_, nonce_base_, index_, buffer_))));
    // The count and index advance only once the sink has accepted the chunk.
    written_ += buffer_.size();
    ++index_;
    // Keeps the capacity, which the destructor wipes.
    std::fill(buffer_.begin(), buffer_.end(), '\0');
    buffer_.clear();
    return {};
}

tl::expected<Secret, ChunkFault> ChunkReader::next() {
    if (ended_) return Secret();
    std::string chunk(full_chunk_size, '\0');
    // A source may return short reads before its end. Filling the chunk completely makes a short
    // result a sure sign of the end.
    const auto count = read_fully(source_, chunk);
    if (!count) return tl::unexpected(ChunkFault{.kind = ChunkFault::Kind::Io, .io = count.error()});
    chunk.resize(*count);
    if (chunk.empty()) {
        ended_ = true;
        return Secret();
    }
    if (chunk.size() < chunk_overhead) {
        return tl::unexpected(ChunkFault{.kind = ChunkFault::Kind::ShortTail, .tail_bytes = chunk.size()});
    }
    auto plaintext = open_chunk(key_, nonce_base_, index_, chunk);
    if (!plaintext) return tl::unexpected(ChunkFault{.kind = ChunkFault::Kind::Unauthentic, .index = index_});
    ++index_;
    read_ += plaintext->size();
    // Set only after the chunk has proved authentic. A short chunk ends the stream without another
    // read.
    if (chunk.size() < full_chunk_size) ended_ = end_shown_ = true;
    return std::move(*plaintext);
}

}  // namespace tavik::encrypted_files
