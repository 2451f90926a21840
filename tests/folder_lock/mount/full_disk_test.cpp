#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <iostream>

#include "base/log.h"
#include "folder_lock/mount/loop_disk.h"
#include "folder_lock/mount/test_mount.h"

// A mounted folder on a nearly full disk. What a rename over a file retires holds its room until a sync lets it go:
// a write refused for that room gets it back first, and is refused only when the disk is really full, with one line
// in the log however many writes are refused. Needs root, for the disk of its own.
namespace tavik::test {
namespace {

constexpr uint64_t disk_bytes = 96 << 20;
constexpr uint64_t left_free = 24 << 20;
constexpr size_t document_bytes = 4 << 20;
constexpr int saves = 40;
constexpr size_t piece = 128 << 10;
constexpr std::string_view full_disk_line = "所在的磁盘已满";

uint64_t free_bytes(const fs::path& place) {
    struct statvfs status {};
    if (::statvfs(place.c_str(), &status) != 0) throw std::runtime_error(std::strerror(errno));
    // Root may use the blocks that ext4 keeps for it, and the tests run as root.
    return uint64_t{status.f_bfree} * status.f_frsize;
}

/// 0, or the errno of the step that failed: the document written to a temporary file in pieces, closed, and
/// renamed over the old one, as an editor saves.
int save(const fs::path& view, int version) {
    const auto temporary = view / "doc.tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    const auto bytes = patterned(document_bytes, version);
    for (size_t at = 0; at < bytes.size(); at += piece) {
        if (::write(fd, bytes.data() + at, piece) != ssize_t(piece)) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return error;
        }
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return error;
    }
    return ::rename(temporary.c_str(), (view / "doc").c_str()) == 0 ? 0 : errno;
}

void fill_to(const fs::path& place, uint64_t left) {
    const auto ballast = place / "ballast";
    const UniqueFd file(::open(ballast.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const std::string block(1 << 20, 'b');
    while (free_bytes(place) > left + block.size()) {
        if (::write(file.get(), block.data(), block.size()) != ssize_t(block.size())) break;
        ::fsync(file.get());
    }
}

size_t lines_with(const fs::path& log, std::string_view text) {
    const auto bytes = read_file(log).value_or("");
    size_t count = 0;
    for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) ++count;
    return count;
}

TEST(FullDisk, SavesByRenameGetTheRoomWhatTheyReplacedHeldAndAReallyFullDiskIsLoggedOnce) {
    TAVIK_REQUIRE_FUSE();
    const TempHome home;
    const auto log = home / "warnings.log";
    start_logging({.level = LogLevel::Warn, .file = log});
    LoopDisk::make(home / "disk.img", disk_bytes);
    LoopDisk disk(home / "disk.img", home / "disk");
    fill_to(home / "disk", left_free);
    const auto free_at_start = free_bytes(home / "disk");
    TestMount test(home / "disk");

    int saved = 0;
    int refused = 0;
    for (int version = 0; version < saves; ++version) {
        const int error = save(test.view, version);
        if (error == 0) {
            ++saved;
        } else {
            ++refused;
            EXPECT_EQ(error, ENOSPC) << std::strerror(error);
        }
    }
    std::cout << fmt::format("{:.1f} MiB free: {} saves of {} MiB kept, {} refused\n",
                             double(free_at_start) / (1 << 20), saved, document_bytes >> 20, refused);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(must(read_file(test.view / "doc")), patterned(document_bytes, saves - 1));

    // Then really full: writes are refused, and said once.
    const int fd = ::open((test.view / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(piece, 'f');
    int refused_writes = 0;
    for (int n = 0; n < 2000 && refused_writes < 100; ++n) {
        if (::write(fd, block.data(), block.size()) < 0) {
            EXPECT_EQ(errno, ENOSPC) << std::strerror(errno);
            ++refused_writes;
        }
    }
    ::close(fd);
    std::cout << fmt::format("a full disk refused {} writes; the log says so in {} lines, of {} warnings\n",
                             refused_writes, lines_with(log, full_disk_line), lines_with(log, "[WARN]"));
    EXPECT_EQ(refused_writes, 100);
    EXPECT_EQ(lines_with(log, full_disk_line), 1u);
    fs::remove(test.view / "filler");
    EXPECT_EQ(must(read_file(test.view / "doc")), patterned(document_bytes, saves - 1));
    test.stop();
}

constexpr uint64_t growing_disk_bytes = 160 << 20;
constexpr size_t growth_piece = 1 << 20;
constexpr uint64_t fsync_every = 16 << 20;

/// The byte at `offset` of the growing file, so that any prefix of it can be told.
char grown_byte(uint64_t offset) {
    return static_cast<char>((offset * 131 + offset / 4093) % 251);
}

std::string grown_bytes(uint64_t offset, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = grown_byte(offset + i);
    return bytes;
}

struct Grown {
    uint64_t written = 0;
    uint64_t fsynced = 0;
    int error = 0;
};

/// A file grown by writes of 1 MiB and fsynced at every 16 MiB, until the disk refuses; then fsynced once more.
Grown grow_until_full(const fs::path& file) {
    Grown grown;
    const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) {
        grown.error = errno;
        return grown;
    }
    while (grown.error == 0) {
        const auto bytes = grown_bytes(grown.written, growth_piece);
        const auto wrote = ::write(fd.get(), bytes.data(), bytes.size());
        if (wrote < 0) {
            grown.error = errno;
            // What was written before the refusal, made durable if there is room for that.
            if (::fsync(fd.get()) == 0) grown.fsynced = grown.written;
            break;
        }
        const auto before = grown.written;
        grown.written += static_cast<uint64_t>(wrote);
        if (grown.written / fsync_every != before / fsync_every) {
            if (::fsync(fd.get()) != 0) {
                grown.error = errno;
                break;
            }
            grown.fsynced = grown.written;
        }
    }
    return grown;
}

// A file that only grows, fsynced as it goes: each write-back adds its chunks to the file's own blob, so the file
// can fill the disk as on plain ext4, where a fresh blob at each fsync needed room for a second copy.
TEST(FullDisk, AFileGrownAndFsyncedEvery16MiBFillsTheDiskAsOnPlainExt4) {
    TAVIK_REQUIRE_FUSE();
    const TempHome home;
    LoopDisk::make(home / "disk.img", growing_disk_bytes);
    LoopDisk disk(home / "disk.img", home / "disk");
    const auto free_at_start = free_bytes(home / "disk");
    const auto plain = grow_until_full(home / "disk" / "plain.log");
    EXPECT_EQ(plain.error, ENOSPC) << std::strerror(plain.error);
    fs::remove(home / "disk" / "plain.log");
    ::sync();

    Grown mounted;
    {
        TestMount test(home / "disk");
        mounted = grow_until_full(test.view / "app.log");
        // What the disk had no room for goes, as a program that met the full disk drops its last writes; what an
        // fsync returned for is there after the next mount.
        EXPECT_EQ(::truncate((test.view / "app.log").c_str(), static_cast<off_t>(mounted.fsynced)), 0)
            << std::strerror(errno);
        test.stop();
        test.start();
        const auto kept = must(read_file(test.view / "app.log"));
        EXPECT_EQ(kept.size(), mounted.fsynced);
        EXPECT_TRUE(kept == grown_bytes(0, kept.size())) << "the bytes read back are not those written";
        test.stop();
    }
    std::cout << fmt::format(
        "{:.1f} MiB free: plain ext4 took {:.1f} MiB ({:.1f} fsynced), the mounted folder {:.1f} MiB ({:.1f} "
        "fsynced), then {}\n",
        double(free_at_start) / (1 << 20), double(plain.written) / (1 << 20), double(plain.fsynced) / (1 << 20),
        double(mounted.written) / (1 << 20), double(mounted.fsynced) / (1 << 20), std::strerror(mounted.error));
    EXPECT_EQ(mounted.error, ENOSPC) << std::strerror(mounted.error);
    // Where the disk refused a write: the chunks' own 28 bytes in 32 KiB, the journal and the indexes aside, as far
    // as on plain ext4. (The last write taken before the refusal is held in memory, and an fsync then has no room
    // for it.)
    const auto sealed_share = double(encrypted_files::chunk_plaintext_size) / encrypted_files::full_chunk_size;
    EXPECT_GE(double(mounted.written), double(plain.written) * sealed_share - double(1 << 20));
}

}  // namespace
}  // namespace tavik::test
