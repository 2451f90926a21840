/*
 * Builds and reads encrypted containers: a header that carries a sealed file key, then chunks
 * sealed under that key. Writing creates the header first, because its key and nonce are needed
 * for each chunk after it. Reading opens the header with the caller's key, then hands the rest of
 * the source to the chunk reader. Other functions work on single chunks with an already opened
 * header, or compute lengths from the layout alone. Errors from sealing and opening are turned
 * into this layer's own kind, while source and sink errors pass through.
 */
#include "encrypted_files/container.h"

#include <fcntl.h>

#include "base/random.h"
#include "base/scope_exit.h"
#include "crypto/cipher.h"

namespace tavik::encrypted_files {
namespace {

constexpr std::string_view magic = "TVKFLK01";
// The file key and four reserved bytes. Sealed, the block grows by a 16-byte tag to 52 bytes,
// which with the 12 bytes of magic, version and flags and the 12-byte nonce makes the 76-byte
// header.
constexpr size_t key_block_size = 36;
constexpr size_t magic_and_version_size = 12;

uint16_t read_u16(std::string_view bytes, size_t at) {
    // Little-endian, unlike the chunk index in the associated data. The casts to unsigned keep a
    // byte of 0x80 or more from being sign-extended into the other half.
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

void append_u16(std::string& bytes, uint16_t value) {
    bytes.push_back(static_cast<char>(value & 0xff));
    bytes.push_back(static_cast<char>(value >> 8));
}

// Expects at least 12 bytes; callers check the length or read exactly that many beforehand.
Status check_magic_and_version(std::string_view header) {
    if (header.substr(0, magic.size()) != magic) return folder_lock_error("不是 Tavik 密文文件（magic 不匹配）");
    if (const auto version = read_u16(header, 8); version != container_version) {
        return folder_lock_error("密文格式版本不支持: {}（本版本支持 {}）", version, container_version);
    }
    return {};
}

/// Reads exactly `size` bytes of the header.
Result<std::string> read_header(ByteSource& source, size_t size) {
    std::string header(size, '\0');
    const auto count = TRY(read_fully(source, header));
    if (count < size) return folder_lock_error("读取文件头失败（文件可能被截断）: {}", "文件比文件头还短");
    return header;
}

Failure chunk_failure(const ChunkFault& fault) {
    switch (fault.kind) {
        case ChunkFault::Kind::Io:
            return fail(fault.io);
        case ChunkFault::Kind::ShortTail:
            return folder_lock_error("文件尾部残缺: 剩余 {} 字节不足一个密文块", fault.tail_bytes);
        case ChunkFault::Kind::Unauthentic:
            break;
    }
    return folder_lock_error("数据块 #{} 校验失败：文件已损坏或被篡改", fault.index);
}

/// A chunk that can't be sealed is the container's failure; the sink's stays its own.
Status as_container_failure(Status status) {
    if (!status && status.error().kind == ErrorKind::EncryptionFailed) {
        return folder_lock_error("加密数据块失败: {}", status.error().text);
    }
    return status;
}

}  // namespace

Result<NewHeader> create_file_header(const Secret& key, uint16_t flags) {
    // Each container gets its own file key, so the caller's key seals only this small block. The
    // header nonce serves twice: for sealing the key block, and as the nonce base that ties the
    // chunks to this container.
    HeaderContext context{Secret::random(crypto::key_size), random_bytes(crypto::nonce_size), container_version, flags};
    std::string key_block = context.file_key.expose() + std::string(key_block_size - crypto::key_size, '\0');
    const Secret block(std::move(key_block));
    const auto sealed = TRY_OR(crypto::gcm_seal(key, context.header_nonce, block.expose()),
                               folder_lock_error("加密文件头失败: {}", error.text));
    std::string bytes(magic);
    append_u16(bytes, container_version);
    append_u16(bytes, flags);
    bytes += context.header_nonce;
    bytes += sealed;
    return NewHeader{std::move(bytes), std::move(context)};
}

Result<HeaderContext> open_file_header(const Secret& key, std::string_view header) {
    if (header.size() < container_header_size) {
        return folder_lock_error("文件头长度不足: 期望 {} 字节, 实际 {}", container_header_size, header.size());
    }
    TRY(check_magic_and_version(header));
    const auto nonce = header.substr(magic_and_version_size, crypto::nonce_size);
    // The sealed block starts at 24, after magic, version, flags and nonce. The length is given
    // explicitly, so bytes after the header don't take part.
    const auto block = TRY_OR(crypto::gcm_open(key, nonce, header.substr(24, container_header_size - 24)),
                              folder_lock_error("文件头解密失败：密钥不匹配或文件已损坏"));
    if (block.size() != key_block_size) return folder_lock_error("文件头内容长度异常");
    // The last four bytes are reserved, and ignored.
    return HeaderContext{Secret(block.expose().substr(0, crypto::key_size)), std::string(nonce), container_version,
                         read_u16(header, 10)};
}

Result<size_t> seal_container_chunk_into(const HeaderContext& context, uint64_t index, std::string_view plaintext,
                                         std::span<char> out) {
    // Readers cut the body at fixed distances, so a larger chunk would shift the ones after it.
    if (plaintext.size() > chunk_plaintext_size) {
        return folder_lock_error("块大小超限: {} > {}", plaintext.size(), chunk_plaintext_size);
    }
    TRY_OR(seal_chunk_into(context.file_key, context.header_nonce, index, plaintext, out),
           folder_lock_error("加密数据块失败: {}", error.text));
    return plaintext.size() + chunk_overhead;
}

Result<size_t> open_container_chunk_into(const HeaderContext& context, uint64_t index, std::string_view chunk,
                                         std::span<char> out) {
    if (chunk.size() < chunk_overhead)
        return folder_lock_error("密文块长度不足: {} < {}", chunk.size(), chunk_overhead);
    if (!open_chunk_into(context.file_key, context.header_nonce, index, chunk, out)) {
        return chunk_failure({.kind = ChunkFault::Kind::Unauthentic, .index = index});
    }
    return chunk.size() - chunk_overhead;
}

Result<std::string> seal_container_chunk(const HeaderContext& context, uint64_t index, std::string_view plaintext) {
    // Capping the size keeps an oversized plaintext from causing a large allocation before the
    // call below refuses it.
    std::string sealed(std::min(plaintext.size(), chunk_plaintext_size) + chunk_overhead, '\0');
    TRY(seal_container_chunk_into(context, index, plaintext, sealed));
    return sealed;
}

Result<Secret> open_container_chunk(const HeaderContext& context, uint64_t index, std::string_view chunk) {
    // A chunk shorter than its overhead gets an empty buffer instead of a wrapped-around size; the
    // call below then reports it.
    std::string plaintext(chunk.size() < chunk_overhead ? 0 : chunk.size() - chunk_overhead, '\0');
    const auto opened = open_container_chunk_into(context, index, chunk, plaintext);
    // Moved into the secret before the outcome is looked at, so that success and failure treat the
    // buffer alike.
    Secret result(std::move(plaintext));
    if (!opened) return fail(opened.error());
    return result;
}

Result<uint64_t> write_cipher_file(const Secret& key, uint16_t flags, ByteSource& source, ByteSink& sink) {
    const auto header = TRY(create_file_header(key, flags));
    TRY(sink.write(header.bytes));
    ChunkWriter chunks(header.context.file_key, header.context.header_nonce, sink);
    std::string plaintext(chunk_plaintext_size, '\0');
    // Also runs when a read or write fails and the function returns early.
    const ScopeExit wipe_plaintext([&] { wipe(plaintext); });
    while (true) {
        const auto count = TRY(read_fully(source, plaintext));
        TRY(as_container_failure(chunks.write(std::string_view(plaintext).substr(0, count))));
        // Only the end of the source leaves the buffer partly filled. A source of exactly 32768
        // bytes takes a second pass that reads 0 bytes and writes nothing.
        if (count < plaintext.size()) break;
    }
    TRY(as_container_failure(chunks.finish()));
    return chunks.plaintext_bytes();
}

Result<uint64_t> write_cipher_bytes(const Secret& key, uint16_t flags, std::string_view plaintext,
                                    std::string& output) {
    BytesSource source(plaintext);
    BytesSink sink(output);
    return write_cipher_file(key, flags, source, sink);
}

Result<ContainerReader> ContainerReader::open(const Secret& key, ByteSource& source,
                                              std::optional<uint64_t> expected_size) {
    const auto header = TRY(read_header(source, container_header_size));
    return ContainerReader(TRY(open_file_header(key, header)), source, expected_size);
}

Result<Secret> ContainerReader::next() {
    auto plaintext = chunks_.next();
    if (!plaintext) return chunk_failure(plaintext.error());
    // The size is checked before the plaintext is handed out, so a chunk that exceeds the expected
    // size never reaches the caller. The check for a missing end happens only when the caller
    // reads on to the empty result.
    TRY(check_size(chunks_.plaintext_bytes(), plaintext->empty()));
    return std::move(*plaintext);
}

Status ContainerReader::check_size(uint64_t so_far, bool at_end) const {
    // Too many bytes fail at once, too few only at the end. With 40000 expected, a total of 32768
    // passes midway but fails at the end, and 65536 fails straight away.
    if (!expected_size_ || (so_far <= *expected_size_ && (!at_end || so_far == *expected_size_))) return {};
    return size_mismatch(*expected_size_, so_far);
}

Failure size_mismatch(uint64_t expected, uint64_t actual) {
    return folder_lock_error("密文与记录的大小不符（文件可能被截断）: 应有 {} 字节, 实际 {} 字节", expected, actual);
}

Result<uint64_t> decrypt_stream_to_writer(const Secret& key, ByteSource& source, ByteSink& sink,
                                          std::optional<uint64_t> expected_size) {
    auto reader = TRY(ContainerReader::open(key, source, expected_size));
    while (true) {
        const auto plaintext = TRY(reader.next());
        if (plaintext.empty()) return reader.plaintext_bytes();
        TRY(sink.write(plaintext.expose()));
    }
}

Result<uint64_t> verify_cipher_stream(const Secret& key, ByteSource& source, std::optional<uint64_t> expected_size) {
    auto reader = TRY(ContainerReader::open(key, source, expected_size));
    // Each chunk is authenticated and dropped; the loop must reach the end for the size check to
    // be complete.
    while (!TRY(reader.next()).empty()) {
    }
    return reader.plaintext_bytes();
}

Result<Secret> read_cipher_bytes(const Secret& key, std::string_view container, std::optional<uint64_t> expected_size) {
    BytesSource source(container);
    std::string plaintext;
    // Reserved whole, so that growing leaves no copy of the plaintext behind in freed memory.
    plaintext.reserve(container_plaintext_length(container.size()).value_or(0));
    BytesSink sink(plaintext);
    const auto count = decrypt_stream_to_writer(key, source, sink, expected_size);
    // Taken over before the error is examined, since chunks opened before a failure may already be
    // in the string.
    Secret result(std::move(plaintext));
    if (!count) return fail(count.error());
    return result;
}

Result<bool> check_cipher_magic(const fs::path& path) {
    const auto file = TRY(open_file(path, O_RDONLY));
    FileSource source(file);
    // The first 12 bytes suffice, so no key is needed and the rest of the file stays unread.
    const auto start = TRY(read_header(source, magic_and_version_size));
    TRY(check_magic_and_version(start));
    return (read_u16(start, 10) & folder_tar_payload) != 0;
}

Result<uint64_t> container_plaintext_length(uint64_t container_length) {
    if (container_length < container_header_size) return folder_lock_error("密文长度小于文件头");
    const auto body = container_length - container_header_size;
    const auto rest = body % full_chunk_size;
    // A tail of 1 to 27 bytes can't hold a nonce and a tag, and subtracting the overhead from it
    // would wrap around.
    if (rest > 0 && rest < chunk_overhead) return folder_lock_error("密文尾块长度异常");
    // A container of 100188 bytes has a body of 100112: three full chunks and a tail of 1724,
    // hence 98304 + 1696 = 100000 bytes of plaintext.
    return body / full_chunk_size * chunk_plaintext_size + (rest > 0 ? rest - chunk_overhead : 0);
}

uint64_t container_length(uint64_t plaintext_length) {
    const auto rest = plaintext_length % chunk_plaintext_size;
    // The offset just past the full chunks already includes the header. For 65536 bytes it is 76 +
    // 2 × 32796 = 65668, with no tail to add.
    return container_chunk_offset(plaintext_length / chunk_plaintext_size) + (rest > 0 ? rest + chunk_overhead : 0);
}

bool container_goes_on_past(uint64_t length, uint64_t plaintext_length) {
    // For 32768 bytes of plaintext the container is 32872 long, so any greater length may continue
    // it. For 40000 the last chunk is short and the answer is false whatever the length.
    return plaintext_length % chunk_plaintext_size == 0 && length > container_length(plaintext_length);
}

}  // namespace tavik::encrypted_files
