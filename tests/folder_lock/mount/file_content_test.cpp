#include "folder_lock/mount/file_content.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "folder_lock/test_volume.h"

// What the mounted view's own tests reach only by chance: chunks that appends sealed at once and that later steps
// read, rewrite, cut or bring back after a failed write-back.
namespace tavik::test {
namespace {

using folder_lock::mount::FileContent;
constexpr size_t chunk = encrypted_files::chunk_plaintext_size;

class FileContentTest : public ::testing::Test {
protected:
    /// Appends in pieces of an odd size, as a copy in sequence writes.
    void append(FileContent& content, std::string_view bytes, size_t piece = 10000, uint64_t durable_through = 0) {
        for (size_t at = 0; at < bytes.size(); at += piece) {
            must(content.write(key, home.path(), content.size(), bytes.substr(at, piece), durable_through));
        }
    }
    std::string read_all(const FileContent& content) {
        std::string bytes(content.size(), '\0');
        must(content.read(0, bytes));
        return bytes;
    }
    /// What the volume does: seal, put the blob in place, and take it as the file's. Its record, numbered
    /// `record`, is not durable until `durable_through` reaches it; appended to the blob, nothing is put in place.
    void write_back(FileContent& content, uint64_t record = unsynced, uint64_t durable_through = 0) {
        const auto staging = must(content.begin_write_back(key, home / "placed", durable_through));
        must(content.seal_rest(true));
        if (staging) {
            ASSERT_EQ(::rename(staging->c_str(), (home / "blob").c_str()), 0);
        }
        content.finish_write_back(true, record);
    }
    /// The blob as a reader of the volume opens it, whole.
    std::string blob_plaintext(uint64_t size) {
        return must(encrypted_files::read_cipher_bytes(key, must(read_file(home / "blob")), size)).expose();
    }
    /// What the file reads, and what its blob holds once it is written back.
    void holds(FileContent& content, const std::string& expected) {
        EXPECT_EQ(read_all(content), expected);
        write_back(content);
        EXPECT_EQ(blob_plaintext(expected.size()), expected);
    }
    size_t staging_files() {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(home.path())) {
            count += folder_lock::mount::is_staging_name(entry.path().filename().native()) ? 1 : 0;
        }
        return count;
    }

    static constexpr uint64_t unsynced = 1;
    TempHome home;
    Secret key = volume_test_key();
};

TEST_F(FileContentTest, ChunksThatAppendsSealedAreReadRewrittenOutOfOrderAndWrittenBackWhole) {
    FileContent content;
    auto expected = patterned(3 * chunk + 5000);
    append(content, expected);
    EXPECT_EQ(staging_files(), 1u) << "full chunks go to the next blob as appends fill them";
    EXPECT_EQ(read_all(content), expected);

    // Into a chunk that only the staging blob holds, then across the end.
    const std::string rewritten(100, 'x');
    must(content.write(key, home.path(), chunk + 50, rewritten));
    expected.replace(chunk + 50, rewritten.size(), rewritten);
    must(content.write(key, home.path(), 3 * chunk + 4990, rewritten));
    expected.replace(3 * chunk + 4990, expected.size() - (3 * chunk + 4990), rewritten);
    EXPECT_EQ(read_all(content), expected);
    std::string middle(200, '\0');
    must(content.read(chunk - 100, middle));
    EXPECT_EQ(middle, expected.substr(chunk - 100, 200));

    write_back(content);
    EXPECT_EQ(staging_files(), 0u);
    EXPECT_EQ(blob_plaintext(expected.size()), expected);
    EXPECT_EQ(read_all(content), expected);
    FileContent reopened;
    must(reopened.open_blob(key, must(open_file(home / "blob", O_RDONLY)), expected.size()));
    EXPECT_EQ(read_all(reopened), expected);
}

TEST_F(FileContentTest, ACutLeavesZerosWhereTheFileGrowsAgain) {
    for (const size_t cut : {size_t{0}, 2 * chunk, 2 * chunk + 7, chunk - 1}) {
        SCOPED_TRACE(cut);
        FileContent content;
        auto expected = patterned(4 * chunk, static_cast<int>(cut));
        append(content, expected, chunk);
        must(content.resize(cut));
        must(content.resize(3 * chunk));
        expected = expected.substr(0, cut) + std::string(3 * chunk - cut, '\0');
        holds(content, expected);

        // And a cut of the blob that the file now reads from.
        must(content.resize(cut / 2));
        append(content, "tail");
        expected = expected.substr(0, cut / 2) + "tail";
        holds(content, expected);
    }
}

TEST_F(FileContentTest, AFailedWriteBackKeepsWhatOnlyItsBlobHeldAndChangesDuringOneStay) {
    FileContent content;
    auto expected = patterned(3 * chunk + 10);
    append(content, expected);
    must(content.begin_write_back(key, home / "placed", 0));
    must(content.seal_rest(false));
    content.finish_write_back(false, 0);
    EXPECT_EQ(staging_files(), 0u);
    EXPECT_FALSE(fs::exists(home / "placed"));
    EXPECT_EQ(read_all(content), expected);

    // A write between the seal and the end of the write-back is not in the blob, and stays in memory.
    const auto staging = must(content.begin_write_back(key, home / "placed", 0));
    const auto sealed = must(content.seal_rest(false));
    must(content.write(key, home.path(), 5, "late"));
    ASSERT_EQ(::rename(staging->c_str(), (home / "blob").c_str()), 0);
    content.finish_write_back(true, unsynced);
    EXPECT_NE(content.version(), sealed);
    EXPECT_EQ(blob_plaintext(expected.size()), expected);
    expected.replace(5, 4, "late");
    holds(content, expected);
}

// A file that only grows past a durable blob that ends at a chunk's end: its new chunks go on that blob, whose bytes
// up to there stay as they were, and a change inside them, an undone append or a cut sends it back to a fresh blob.
TEST_F(FileContentTest, AppendsPastADurableBlobGoOnItAndLeaveItsBytesAsTheyWere) {
    FileContent content;
    auto expected = patterned(4 * chunk, 1);
    append(content, expected);
    write_back(content);
    struct stat before {};
    ASSERT_EQ(::stat((home / "blob").c_str(), &before), 0);
    const auto same_blob = [&] {
        struct stat now {};
        return ::stat((home / "blob").c_str(), &now) == 0 && now.st_ino == before.st_ino;
    };
    // Not while its record is not durable.
    append(content, patterned(chunk, 2));
    expected += patterned(chunk, 2);
    EXPECT_EQ(staging_files(), 1u);
    write_back(content, 2, 1);
    EXPECT_FALSE(same_blob());
    EXPECT_EQ(blob_plaintext(expected.size()), expected);
    ASSERT_EQ(::stat((home / "blob").c_str(), &before), 0);
    const auto durable = must(read_file(home / "blob"));

    // Durable: two appends go on the blob itself, and are read from there.
    for (int round = 3; round <= 4; ++round) {
        const auto more = patterned(2 * chunk + 100 * (round - 3), round);
        append(content, more, 7000, round - 1);
        expected += more;
        EXPECT_EQ(staging_files(), 0u);
        EXPECT_EQ(read_all(content), expected);
        write_back(content, round, round - 1);
        EXPECT_TRUE(same_blob());
        EXPECT_EQ(blob_plaintext(expected.size()), expected);
        if (round == 3) {
            EXPECT_EQ(must(read_file(home / "blob")).substr(0, durable.size()), durable);
        }
    }

    // Ends inside a chunk: the next write-back seals a fresh blob.
    append(content, "tail");
    expected += "tail";
    write_back(content, 5, 5);
    EXPECT_FALSE(same_blob());
    EXPECT_EQ(blob_plaintext(expected.size()), expected);

    // Aligned again by a cut, durable: an append that fails is cut back off the blob, and stays in memory.
    must(content.resize(6 * chunk));
    expected.resize(6 * chunk);
    write_back(content, 6, 6);
    ASSERT_EQ(::stat((home / "blob").c_str(), &before), 0);
    const auto aligned = must(read_file(home / "blob"));
    append(content, patterned(3 * chunk, 7), chunk, 6);
    expected += patterned(3 * chunk, 7);
    EXPECT_GT(must(read_file(home / "blob")).size(), aligned.size()) << "full chunks go on the blob as they fill";
    ASSERT_FALSE(must(content.begin_write_back(key, home / "placed", 6)).has_value());
    must(content.seal_rest(false));
    content.finish_write_back(false, 0);
    EXPECT_EQ(must(read_file(home / "blob")), aligned);
    EXPECT_EQ(read_all(content), expected);

    // A write inside what the blob held, between the start and the seal: the seal refuses, and begun anew the
    // write-back makes a fresh blob.
    ASSERT_FALSE(must(content.begin_write_back(key, home / "placed", 6)).has_value());
    must(content.write(key, home.path(), 10, "inside", 6));
    expected.replace(10, 6, "inside");
    EXPECT_TRUE(content.must_begin_anew());
    EXPECT_FALSE(content.seal_rest(false));
    content.finish_write_back(false, 0);
    EXPECT_EQ(must(read_file(home / "blob")), aligned);
    write_back(content, 7, 7);
    EXPECT_FALSE(same_blob());
    EXPECT_EQ(blob_plaintext(expected.size()), expected);
    EXPECT_EQ(read_all(content), expected);
}

TEST_F(FileContentTest, AReaderInSequenceTakesChunksOpenedAheadUnlessTheyChangedSince) {
    FileContent content;
    auto expected = patterned(40 * chunk + 123);
    append(content, expected);
    write_back(content);
    std::string got;
    const auto read_on = [&](size_t size) {
        std::string piece(std::min<size_t>(size, content.size() - got.size()), '\0');
        must(content.read(got.size(), piece));
        if (const auto ahead = content.follows(got.size(), got.size() + piece.size())) {
            content.read_ahead(ahead->first, ahead->second);
        }
        got += piece;
    };
    read_on(3 * chunk);
    read_on(chunk / 2);
    // Chunks opened ahead go stale: a write into one, and a cut below others.
    must(content.write(key, home.path(), 4 * chunk + 1, "new"));
    expected.replace(4 * chunk + 1, 3, "new");
    read_on(2 * chunk);
    must(content.resize(20 * chunk + 5));
    expected.resize(20 * chunk + 5);
    must(content.resize(30 * chunk));
    expected.resize(30 * chunk, '\0');
    while (got.size() < content.size()) read_on(7 * chunk);
    EXPECT_EQ(got, expected);
}

TEST_F(FileContentTest, ABlobCutAtAChunkBoundaryOrWithinOneDoesNotOpen) {
    FileContent written;
    append(written, patterned(3 * chunk));
    write_back(written);
    const auto whole = must(read_file(home / "blob"));
    for (const size_t kept :
         {encrypted_files::container_chunk_offset(2), encrypted_files::container_chunk_offset(2) + 10,
          encrypted_files::container_header_size}) {
        SCOPED_TRACE(kept);
        must(write_file_atomically(home / "cut", whole.substr(0, kept)));
        FileContent content;
        EXPECT_FALSE(content.open_blob(key, must(open_file(home / "cut", O_RDONLY)), 3 * chunk));
    }
}

}  // namespace
}  // namespace tavik::test
