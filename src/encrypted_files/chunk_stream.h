#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "crypto/secret.h"
#include "encrypted_files/byte_stream.h"

// The chunked body that containers and share packs have in common: plaintext cut into chunks of 32768 bytes, the last
// shorter, each sealed with AES-256-GCM under a fresh nonce and bound to its place by the associated data
// index (64-bit big-endian) · nonce base. No length is stored: a chunk shorter than a full one ends the stream.
namespace tavik::encrypted_files {

inline constexpr size_t chunk_plaintext_size = 32768;
inline constexpr size_t chunk_overhead = 12 + 16;  ///< Nonce and tag.
inline constexpr size_t full_chunk_size = chunk_plaintext_size + chunk_overhead;
inline constexpr size_t nonce_base_size = 12;

std::string chunk_associated_data(uint64_t index, std::string_view nonce_base);

/// Nonce · ciphertext · tag. The plaintext holds 1 to 32768 bytes.
Result<std::string> seal_chunk(const Secret& key, std::string_view nonce_base, uint64_t index,
                               std::string_view plaintext);
/// Nothing when the chunk is too short or fails authentication.
std::optional<Secret> open_chunk(const Secret& key, std::string_view nonce_base, uint64_t index,
                                 std::string_view chunk);
/// The same into the caller's memory: `out` holds the sealed chunk (the plaintext and `chunk_overhead`), or the
/// plaintext. Opening answers whether the chunk was authentic; a refused one leaves `out` wiped.
Status seal_chunk_into(const Secret& key, std::string_view nonce_base, uint64_t index, std::string_view plaintext,
                       std::span<char> out);
bool open_chunk_into(const Secret& key, std::string_view nonce_base, uint64_t index, std::string_view chunk,
                     std::span<char> out);

/// Seals what it is given into chunks as they fill. `finish` seals the rest; nothing is written after it.
class ChunkWriter {
public:
    ChunkWriter(const Secret& key, std::string_view nonce_base, ByteSink& sink);
    ~ChunkWriter();
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    /// Fails with the sink's error, or EncryptionFailed.
    Status write(std::string_view bytes);
    Status finish();

    uint64_t plaintext_bytes() const { return written_ + buffer_.size(); }

private:
    Status seal_buffer();

    Secret key_;
    std::string nonce_base_;
    ByteSink& sink_;
    std::string buffer_;
    uint64_t index_ = 0;
    uint64_t written_ = 0;
};

/// Why a chunk stream can't be read on.
struct ChunkFault {
    enum class Kind { Io, ShortTail, Unauthentic };
    Kind kind;
    AppError io;            ///< For Io.
    size_t tail_bytes = 0;  ///< For ShortTail: what lay after the last whole chunk.
    uint64_t index = 0;     ///< For Unauthentic: the chunk's place, from 0.
};

/// Opens one chunk after another. After a fault it must not be asked again.
class ChunkReader {
public:
    ChunkReader(const Secret& key, std::string_view nonce_base, ByteSource& source)
        : key_(key), nonce_base_(nonce_base), source_(source) {}

    /// The next chunk's plaintext; empty at the end, and from then on.
    tl::expected<Secret, ChunkFault> next();

    uint64_t plaintext_bytes() const { return read_; }
    /// Whether the stream ended with a short chunk, which proves that nothing was cut off after it. A stream that ends
    /// on a whole chunk may have lost the chunks that followed.
    bool end_shown() const { return end_shown_; }

private:
    Secret key_;
    std::string nonce_base_;
    ByteSource& source_;
    uint64_t index_ = 0;
    uint64_t read_ = 0;
    bool ended_ = false;
    bool end_shown_ = false;
};

}  // namespace tavik::encrypted_files
