#include "file_lock/single_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <map>
#include <thread>

#include "archive/tar_program.h"
#include "base/child_run.h"
#include "base/random.h"
#include "crypto/digest.h"
#include "encrypted_files/container.h"
#include "file_lock/disk_room.h"

namespace tavik::file_lock {

// A single file is one container of the frame's format.
using namespace encrypted_files;

namespace {

/// The plain file's identity and state when it was read, so that what is removed is provably what was sealed.
struct PlainFacts {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    nlink_t links = 0;
    mode_t mode = 0;

    static PlainFacts of(const struct stat& info) {
        return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim, info.st_nlink, info.st_mode};
    }
    bool same(const PlainFacts& other) const {
        const auto equal = [](timespec a, timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
        return device == other.device && inode == other.inode && size == other.size && links == other.links &&
               equal(modified, other.modified) && equal(changed, other.changed);
    }
};

Result<struct stat> lstat_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return os_error(errno);
    return info;
}

fs::path container_of(const fs::path& path) {
    return fs::path(path.native() + std::string(cipher_suffix));
}

/// Reads a child's standard output as it comes; the pipe doesn't block, so an empty one is waited for.
class PipeSource final : public ByteSource {
public:
    explicit PipeSource(int fd) : fd_(fd) {}
    Result<size_t> read(std::span<char> into) override {
        while (true) {
            const auto count = ::read(fd_, into.data(), into.size());
            if (count >= 0) return static_cast<size_t>(count);
            if (errno == EAGAIN) {
                pollfd ready{.fd = fd_, .events = POLLIN};
                if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return os_error(errno);
            } else if (errno != EINTR) {
                return os_error(errno);
            }
        }
    }

private:
    int fd_;
};

class ChildSink final : public ByteSink {
public:
    explicit ChildSink(ChildRun& child) : child_(child) {}
    Status write(std::string_view bytes) override { return child_.write(bytes); }

private:
    ChildRun& child_;
};

/// Passes the bytes on and digests them, so that the file they went to can be read back against them.
class DigestingSink final : public ByteSink {
public:
    explicit DigestingSink(ByteSink& sink) : sink_(sink) {}
    Status write(std::string_view bytes) override {
        digest_.update(bytes);
        return sink_.write(bytes);
    }
    std::string finish() { return digest_.finish(); }

private:
    ByteSink& sink_;
    crypto::Hasher digest_{crypto::Hash::Sha256};
};

/// Whether the file holds what was written to it, no more and no less.
Status read_back(const UniqueFd& file, uint64_t size, const std::string& digest) {
    constexpr size_t piece = 1 << 20;
    crypto::Hasher read{crypto::Hash::Sha256};
    std::string bytes(piece, '\0');
    uint64_t offset = 0;
    for (size_t got = 0; (got = TRY(read_at(file, offset, bytes))) > 0; offset += got) {
        read.update(std::string_view(bytes).substr(0, got));
    }
    if (offset != size || read.finish() != digest) return folder_lock_error("明文回读校验失败，密文未删除");
    return {};
}

/// Authenticates the chunks from `first` on, every `stride`th, as they lie in the file.
Status verify_chunks(const HeaderContext& context, const UniqueFd& file, uint64_t count, uint64_t first,
                     uint64_t stride) {
    std::string chunk(full_chunk_size, '\0');
    for (auto index = first; index < count; index += stride) {
        const auto at = static_cast<off_t>(container_header_size + index * full_chunk_size);
        const auto got = ::pread(file.get(), chunk.data(), chunk.size(), at);
        if (got < 0) return os_error(errno);
        if (!open_container_chunk(context, index, std::string_view(chunk).substr(0, static_cast<size_t>(got)))) {
            return folder_lock_error("密文回读校验失败，原文件未删除");
        }
    }
    return {};
}

/// Reads the written container back whole, with the size that was sealed, while the disk takes it in: no plaintext
/// goes before both are done. Chunks stand alone, so several threads share the reading.
Status prove_while_flushing(const Secret& key, const StagedFile& staged, uint64_t size) {
    constexpr uint64_t most_threads = 4;
    const auto file = TRY(open_file(staged.path(), O_RDONLY));
    const auto length = TRY(size_of(file));
    if (TRY(container_plaintext_length(length)) != size) return folder_lock_error("密文回读长度不符，原文件未删除");
    const auto header = TRY(read_up_to(file, container_header_size));
    const auto context = TRY(open_file_header(key, header));
    const auto chunks = (length - container_header_size + full_chunk_size - 1) / full_chunk_size;
    const auto threads = std::clamp<uint64_t>(std::thread::hardware_concurrency(), 1, most_threads);

    std::vector<std::future<Status>> proving;
    for (uint64_t first = 0; first < threads; ++first) {
        proving.push_back(std::async(std::launch::async,
                                     [&, first] { return verify_chunks(context, file, chunks, first, threads); }));
    }
    const bool synced = ::fsync(staged.file().get()) == 0;
    const auto error = errno;
    for (auto& part : proving) TRY(part.get());
    if (!synced) return os_error(error);
    return {};
}

/// The last reference to an unlinked file frees its blocks, which takes long for a large one; the name is already
/// gone, so nobody waits for that.
void release_in_background(UniqueFd file) {
    std::thread([file = std::move(file)] {}).detach();
}

/// A target that appeared while we decrypted is refused as one that was there before.
Status as_target_taken(Status moved, const fs::path& target) {
    if (!moved && path_exists_or_link(target)) return invalid_input("目标文件已存在，请先处理: {}", target);
    return moved;
}

LockedFile fresh_record(const fs::path& path, const fs::path& container, uint64_t size) {
    LockedFile record{
        .id = new_uuid(),
        .cipher_path = container.string(),
        .original_name = path.filename().string(),
        .parent_dir = path.parent_path().string(),
        .size_bytes = size,
        .format_version = container_version,
        .state = LockedFileState::Encrypted,
    };
    refresh_locked_file_paths(record);
    return record;
}

fs::path folder_of(const fs::path& path) {
    const auto parent = fs::absolute(path).parent_path();
    return parent.empty() ? fs::path("/") : parent;
}

Result<LockedFile> encrypt_file(const Secret& key, const fs::path& path, const struct stat& seen,
                                const StagingRecords& staging) {
    if (path.extension() == cipher_suffix) return invalid_input("该文件已经是 Tavik 密文，无需重复加密");
    // Removing one name of a file with several would leave its plaintext under the others.
    if (seen.st_nlink > 1) return invalid_input("该文件有多个硬链接，加密后明文仍会留在别的名字下: {}", path);
    const auto container = container_of(path);
    if (path_exists_or_link(container)) return invalid_input("同名密文已存在: {}", container);

    auto plain = TRY(open_file(path, O_RDONLY | O_NOFOLLOW));
    struct stat opened {};
    if (::fstat(plain.get(), &opened) != 0) return os_error(errno);
    const auto before = PlainFacts::of(opened);
    if (!before.same(PlainFacts::of(seen))) return invalid_input("文件在加密前被改动了，请重试: {}", path);

    TRY(require_room(folder_of(path), container_length(static_cast<uint64_t>(opened.st_size)), "加密"));
    auto staged = TRY(StagedFile::create_beside(container, staging));
    // The container carries the plaintext's rights, and gives them back when it is decrypted.
    if (::fchmod(staged.file().get(), opened.st_mode & 07777 & ~mode_t{07000}) != 0) return os_error(errno);
    FileSource source(plain);
    StreamingFileSink sink(staged.file());
    FloorGuardedSink guarded(sink, folder_of(path), "加密");
    const auto size = TRY(write_cipher_file(key, plain_payload, source, guarded));
    TRY(sink.flush());
    TRY(prove_while_flushing(key, staged, size));
    TRY(staged.commit_new());
    struct stat after {};
    if (::fstat(plain.get(), &after) != 0 || !before.same(PlainFacts::of(after)) ||
        static_cast<uint64_t>(after.st_size) != size) {
        return invalid_input("文件在加密过程中被改动了，密文已保留在 {}，原文件未删除", container);
    }
    // The name goes only while it still names the file that was sealed.
    const auto still = lstat_of(path);
    if (!still || !same_file(*still, opened)) {
        return invalid_input("文件在加密过程中被移动或替换了，密文已保留在 {}，原文件未删除", container);
    }
    if (::unlink(path.c_str()) != 0) return os_error(errno);
    sync_folder(path.parent_path().empty() ? fs::path(".") : path.parent_path());
    release_in_background(std::move(plain));
    return fresh_record(path, container, size);
}

/// Every entry of a tree as lstat sees it, so that what tar read can be told from what is there when the folder goes.
struct TreeEntry {
    std::string path;
    PlainFacts facts;
};

Result<std::vector<TreeEntry>> snapshot_tree(const fs::path& root) {
    std::vector<TreeEntry> entries;
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        const auto path = std::move(pending.back());
        pending.pop_back();
        const auto info = TRY(lstat_of(path));
        entries.push_back({path.string(), PlainFacts::of(info)});
        if (!S_ISDIR(info.st_mode)) continue;
        auto reader = TRY(FolderReader::open(path));
        while (auto next = TRY(reader.next())) pending.push_back(std::move(*next));
    }
    std::ranges::sort(entries, {}, &TreeEntry::path);
    return entries;
}

bool same_tree(const std::vector<TreeEntry>& before, const std::vector<TreeEntry>& after) {
    return std::ranges::equal(before, after, [](const TreeEntry& a, const TreeEntry& b) {
        return a.path == b.path && a.facts.same(b.facts);
    });
}

/// A file with a name outside the tree would keep its plaintext there once the tree is removed.
std::optional<std::string> linked_from_outside(const std::vector<TreeEntry>& tree) {
    std::map<std::pair<dev_t, ino_t>, nlink_t> seen;
    for (const auto& entry : tree) {
        if (!S_ISDIR(entry.facts.mode)) ++seen[{entry.facts.device, entry.facts.inode}];
    }
    for (const auto& entry : tree) {
        if (!S_ISDIR(entry.facts.mode) && seen[{entry.facts.device, entry.facts.inode}] < entry.facts.links)
            return entry.path;
    }
    return std::nullopt;
}

Result<LockedFile> encrypt_folder(const Secret& key, const fs::path& path, const StagingRecords& staging) {
    const auto name = path.filename();
    if (name.empty() || names_no_file(name.string())) return invalid_input("取不到目录名: {}", path);
    const auto container = container_of(path);
    if (path_exists_or_link(container)) return invalid_input("同名密文已存在: {}", container);
    const auto tool = TRY(archive::tar_program_path());
    const auto parent = fs::absolute(path).parent_path();
    if (parent.empty()) return invalid_input("取不到父目录: {}", path);
    const auto before = TRY(snapshot_tree(path));
    if (const auto linked = linked_from_outside(before)) {
        return invalid_input("文件夹里的文件在别处还有硬链接，加密后明文仍会留在那里: {}", *linked);
    }

    auto tar = TRY_OR(
        ChildRun::start(archive::tar_command(tool, {"-c", "-f", "-", "-s", std::string(archive::strip_dot_slash), "-C",
                                                    parent.string(), archive::as_member_argument(name.string())}),
                        {.out = Stdio::Pipe}),
        custom_error("启动 tar 失败: {}", error.text));
    auto staged = TRY(StagedFile::create_beside(container, staging));
    if (::fchmod(staged.file().get(), private_file_mode) != 0) return os_error(errno);

    // A failure here, a full disk say, leaves tar blocked on its output until the run ends it.
    PipeSource source(tar.output_descriptor());
    StreamingFileSink sink(staged.file());
    FloorGuardedSink guarded(sink, parent, "加密");
    const auto size = TRY(write_cipher_file(key, folder_tar_payload, source, guarded));
    TRY(sink.flush());
    TRY(archive::tar_outcome("打包目录", TRY(tar.finish())));
    TRY(prove_while_flushing(key, staged, size));
    TRY(staged.commit_new());
    if (!same_tree(before, TRY(snapshot_tree(path)))) {
        return invalid_input("文件夹在加密过程中被改动了，密文已保留在 {}，原文件夹未删除", container);
    }
    std::error_code failed;
    fs::remove_all(path, failed);
    if (failed) return os_error(failed);
    return fresh_record(path, container, size);
}

}  // namespace

std::optional<std::string> restore_name_from_cipher_path(const fs::path& container) {
    const auto name = container.filename().string();
    if (!name.ends_with(cipher_suffix) || name.size() == cipher_suffix.size()) return std::nullopt;
    return name.substr(0, name.size() - cipher_suffix.size());
}

Result<LockedFile> encrypt_held_file_in_place(const Secret& key, const gate::HeldFile& held,
                                              const StagingRecords& staging) {
    const auto& path = held.path();
    struct stat shown {};
    if (::fstat(held.file().get(), &shown) != 0) return os_error(errno);
    const auto seen = lstat_of(path);
    if (!seen || !same_file(*seen, shown)) {
        return invalid_input("文件在审批之后被移动或替换了，没有加密: {}", path);
    }
    if (!S_ISREG(seen->st_mode)) return invalid_input("不是文件: {}", path);
    return encrypt_file(key, path, *seen, staging);
}

Result<LockedFile> encrypt_path_in_place(const Secret& key, const fs::path& path, const StagingRecords& staging) {
    const auto seen = lstat_of(path);
    if (!seen) return invalid_input("不是文件: {}", path);
    // Sealing a link would remove the link and leave its target, the plaintext, where it was.
    if (S_ISLNK(seen->st_mode)) return invalid_input("这是一个符号链接，请直接加密它指向的文件: {}", path);
    if (S_ISDIR(seen->st_mode)) return encrypt_folder(key, path, staging);
    if (!S_ISREG(seen->st_mode)) return invalid_input("不是文件: {}", path);
    return encrypt_file(key, path, *seen, staging);
}

Result<uint64_t> decrypt_to_temp(const Secret& key, const fs::path& container, const fs::path& target,
                                 std::optional<uint64_t> expected_size, const StagingRecords& staging) {
    const auto cipher = TRY(open_file(container, O_RDONLY));
    struct stat info {};
    if (::fstat(cipher.get(), &info) != 0) return os_error(errno);
    // A damaged length is the reader's to report.
    const auto plain_length = container_plaintext_length(static_cast<uint64_t>(info.st_size));
    TRY(require_room(folder_of(target), plain_length.value_or(0), "解密"));
    auto staged = TRY(StagedFile::create_beside(target, staging));
    FileSource source(cipher);
    StreamingFileSink sink(staged.file());
    FloorGuardedSink guarded(sink, folder_of(target), "解密");
    DigestingSink digesting(guarded);
    const auto size = TRY(decrypt_stream_to_writer(key, source, digesting, expected_size));
    TRY(sink.flush());
    if (::fchmod(staged.file().get(), info.st_mode & 0777) != 0) return os_error(errno);
    // The container goes once this returns: what it held must be on the disk, as it was decrypted.
    if (::fsync(staged.file().get()) != 0) return os_error(errno);
    TRY(read_back(staged.file(), size, digesting.finish()));
    TRY(as_target_taken(staged.commit_new(), target));
    return size;
}

Result<uint64_t> decrypt_folder_stream_to_tar(const Secret& key, const fs::path& container, const fs::path& target,
                                              std::optional<uint64_t> expected_size, const StagingRecords& staging) {
    const auto parent = fs::absolute(target).parent_path();
    if (parent.empty()) return invalid_input("取不到父目录: {}", target);
    const auto tool = TRY(archive::tar_program_path());
    TRY_OR(create_folders(parent), custom_error("建目录失败 {}: {}", parent, error.text));
    const UniqueFd held_parent(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!held_parent) return os_error(errno);
    // tar writes the name that the stream holds; a private sibling keeps it from meeting anything that exists.
    const auto sibling = TRY(StagingFolder::create_in(held_parent, parent, ".tavik-restore", staging));

    const auto cipher = TRY(open_file(container, O_RDONLY));
    auto tar = TRY_OR(ChildRun::start(archive::tar_command(tool, {"-x", "-f", "-", "-C", sibling.for_child().string()}),
                                      {.in = Stdio::Pipe}),
                      custom_error("启动 tar 失败: {}", error.text));
    FileSource source(cipher);
    ChildSink sink(tar);
    const auto size = TRY(decrypt_stream_to_writer(key, source, sink, expected_size));
    TRY(archive::tar_outcome("解包目录", TRY(tar.finish())));
    const auto unpacked = TRY(list_folder(sibling.reached(), 2));
    if (unpacked.size() != 1 || !is_folder(unpacked.front()) || fs::is_symlink(unpacked.front())) {
        return folder_lock_error("密文里的目录结构异常: {}", container);
    }
    TRY(as_target_taken(rename_new(unpacked.front(), target), target));
    sync_folder(parent);
    return size;
}

Result<uint64_t> decrypt_locked_file(const Secret& key, const LockedFile& record, const StagingRecords& staging) {
    const fs::path container = record.cipher_path;
    if (!is_file(container)) return not_found("密文文件不存在: {}", container);
    const auto target = decrypted_path_of(record);
    if (path_exists_or_link(target)) return invalid_input("目标文件已存在，请先处理: {}", target);
    const auto is_folder_stream = TRY(check_cipher_magic(container));
    // A record made here knows what it holds; a container found without one (size 0) is checked by its own shape.
    const auto expected = record.id.empty() ? std::nullopt : std::optional<uint64_t>(record.size_bytes);
    const auto size = is_folder_stream ? TRY(decrypt_folder_stream_to_tar(key, container, target, expected, staging))
                                       : TRY(decrypt_to_temp(key, container, target, expected, staging));
    auto held = open_file(container, O_RDONLY | O_NOFOLLOW);
    if (::unlink(container.c_str()) != 0) return os_error(errno);
    if (held) release_in_background(std::move(*held));
    return size;
}

}  // namespace tavik::file_lock
