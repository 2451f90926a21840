#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "crypto/secret.h"
#include "encrypted_files/byte_stream.h"
#include "encrypted_files/chunk_stream.h"

// The container of every file we encrypt: a 76-byte header (magic "TVKFLK01", version, flags, nonce, and a fresh file
// key sealed under the caller's key), then the chunk stream under the file key with the header nonce as nonce base.
// Errors are of the kind FolderLock, or Io for the source and sink.
namespace tavik::encrypted_files {

inline constexpr size_t container_header_size = 76;
inline constexpr uint16_t container_version = 1;

/// Header flags. Only the single-file decryption reads them.
inline constexpr uint16_t plain_payload = 0;
inline constexpr uint16_t directory_index_payload = 1;
inline constexpr uint16_t folder_tar_payload = 2;

struct HeaderContext {
    Secret file_key;
    std::string header_nonce;
    uint16_t version = container_version;
    uint16_t flags = plain_payload;
};

struct NewHeader {
    std::string bytes;
    HeaderContext context;
};

Result<NewHeader> create_file_header(const Secret& key, uint16_t flags);
Result<HeaderContext> open_file_header(const Secret& key, std::string_view header);

Result<std::string> seal_container_chunk(const HeaderContext& context, uint64_t index, std::string_view plaintext);
Result<Secret> open_container_chunk(const HeaderContext& context, uint64_t index, std::string_view chunk);
/// The same into the caller's memory, for a file read and written chunk by chunk at the chunks' known places: `out`
/// holds the sealed chunk, or the plaintext. Each returns how many bytes it put there.
Result<size_t> seal_container_chunk_into(const HeaderContext& context, uint64_t index, std::string_view plaintext,
                                         std::span<char> out);
Result<size_t> open_container_chunk_into(const HeaderContext& context, uint64_t index, std::string_view chunk,
                                         std::span<char> out);

/// Writes a whole container and returns the number of plaintext bytes.
Result<uint64_t> write_cipher_file(const Secret& key, uint16_t flags, ByteSource& source, ByteSink& sink);
Result<uint64_t> write_cipher_bytes(const Secret& key, uint16_t flags, std::string_view plaintext, std::string& output);

/// The plaintext of a container, one chunk at a time. The format stores no length, so a container cut right after a
/// whole chunk looks complete: give the size that a ledger or an index recorded, and such a cut fails.
class ContainerReader {
public:
    static Result<ContainerReader> open(const Secret& key, ByteSource& source,
                                        std::optional<uint64_t> expected_size = std::nullopt);

    /// The next chunk's plaintext; empty at the end, which is checked against the expected size.
    Result<Secret> next();

    const HeaderContext& header() const { return header_; }
    uint64_t plaintext_bytes() const { return chunks_.plaintext_bytes(); }

private:
    ContainerReader(HeaderContext header, ByteSource& source, std::optional<uint64_t> expected_size)
        : header_(std::move(header)),
          chunks_(header_.file_key, header_.header_nonce, source),
          expected_size_(expected_size) {}

    Status check_size(uint64_t so_far, bool at_end) const;

    HeaderContext header_;
    ChunkReader chunks_;
    std::optional<uint64_t> expected_size_;
};

/// These return the number of plaintext bytes. A failure may come after earlier chunks reached the sink: write into a
/// temporary file and keep it only on success.
Result<uint64_t> decrypt_stream_to_writer(const Secret& key, ByteSource& source, ByteSink& sink,
                                          std::optional<uint64_t> expected_size = std::nullopt);
Result<uint64_t> verify_cipher_stream(const Secret& key, ByteSource& source,
                                      std::optional<uint64_t> expected_size = std::nullopt);
Result<Secret> read_cipher_bytes(const Secret& key, std::string_view container,
                                 std::optional<uint64_t> expected_size = std::nullopt);

/// Whether the container at the path holds a folder's tar stream; its magic and version are checked.
Result<bool> check_cipher_magic(const fs::path& path);

/// A container that holds, or would hold, `actual` bytes of plaintext where its record says `expected`.
[[nodiscard]] Failure size_mismatch(uint64_t expected, uint64_t actual);
/// The plaintext length of a container of that length, as the shape of the format implies.
Result<uint64_t> container_plaintext_length(uint64_t container_length);
/// The length of the container of a plaintext of that length.
uint64_t container_length(uint64_t plaintext_length);
/// Whether a container of `length` bytes may begin with the whole container of `plaintext_length` bytes and go on
/// past it: only where that plaintext ends at a chunk's end, since no chunk says it is the last. Chunks appended so
/// hold bytes after the version that the shorter length tells.
bool container_goes_on_past(uint64_t length, uint64_t plaintext_length);
/// Where chunk `index` of a container begins.
inline constexpr uint64_t container_chunk_offset(uint64_t index) {
    return container_header_size + index * full_chunk_size;
}

}  // namespace tavik::encrypted_files
