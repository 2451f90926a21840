#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/files.h"

// Where streamed bytes come from and go to, so that one format code serves files, pipes and memory.
namespace tavik::encrypted_files {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    /// Up to `into.size()` bytes; 0 only at the end.
    virtual Result<size_t> read(std::span<char> into) = 0;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual Status write(std::string_view bytes) = 0;
};

/// Reads until `into` is full or the source ends.
Result<size_t> read_fully(ByteSource& source, std::span<char> into);

class FileSource final : public ByteSource {
public:
    explicit FileSource(const UniqueFd& file) : file_(file) {}
    Result<size_t> read(std::span<char> into) override;

private:
    const UniqueFd& file_;
};

class FileSink final : public ByteSink {
public:
    explicit FileSink(const UniqueFd& file) : file_(file) {}
    Status write(std::string_view bytes) override { return write_all(file_, bytes); }

private:
    const UniqueFd& file_;
};

/// Writes a large file in large blocks, and starts writing each block back to the disk at once: the flush before
/// the file is renamed into place then finds little left to do. What it holds of the bytes is wiped. Call `flush`
/// before the file is used.
class StreamingFileSink final : public ByteSink {
public:
    explicit StreamingFileSink(const UniqueFd& file);
    ~StreamingFileSink() override;
    Status write(std::string_view bytes) override;
    Status flush();

private:
    const UniqueFd& file_;
    std::string buffer_;
    uint64_t written_ = 0;
    uint64_t sent_back_ = 0;
};

/// Reads bytes that the caller keeps alive.
class BytesSource final : public ByteSource {
public:
    explicit BytesSource(std::string_view bytes) : rest_(bytes) {}
    Result<size_t> read(std::span<char> into) override;

private:
    std::string_view rest_;
};

/// Appends to a string that the caller owns.
class BytesSink final : public ByteSink {
public:
    explicit BytesSink(std::string& bytes) : bytes_(bytes) {}
    Status write(std::string_view bytes) override {
        bytes_.append(bytes);
        return {};
    }

private:
    std::string& bytes_;
};

}  // namespace tavik::encrypted_files
