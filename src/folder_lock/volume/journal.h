#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "crypto/secret.h"
#include "folder_lock/volume/dir_index.h"

// While a volume is mounted its indexes live in memory and are rewritten only now and then: rewriting a folder's
// whole index at every change makes filling a folder quadratic. Each change is appended here at once instead, one
// sealed record per change, so that whatever a close or an fsync returned survives the program's end; the journal is
// emptied once the indexes it covers are saved. Reading a volume replays it first.
namespace tavik::folder_lock {

inline constexpr std::string_view journal_file_name = ".tvk-journal";
/// The journal of the changes that a save of the indexes is under way for, replayed before the current one.
inline constexpr std::string_view sealed_journal_name = ".tvk-journal.1";

/// One step: an entry put into a cipher folder's index by its name, a name taken out, an object (a blob, or a cipher
/// folder with everything below it) renamed over what is at `to`, or an object that no index names any more removed.
/// Paths are relative to the volume root, cipher folder names joined with "/"; the root itself is "". Replaying a
/// step that already happened changes nothing.
struct JournalStep {
    std::string d;
    std::optional<DirEntry> put;
    std::optional<std::string> del;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> rm;
};
TAVIK_RECORD(JournalStep, (d, defaulted), (put, omit_empty), (del, omit_empty), (from, omit_empty), (to, omit_empty),
             (rm, omit_empty))

/// The steps of one change, replayed together.
struct JournalRecord {
    std::vector<JournalStep> steps;
};
TAVIK_RECORD(JournalRecord, steps)

class IndexJournal {
public:
    static Result<IndexJournal> open(const Secret& key, const fs::path& volume_root);

    /// One write, so that a killed program leaves the record whole or absent.
    Status append(const JournalRecord& record);
    /// Makes what was appended durable.
    Status sync() const;
    /// Empties the journal, and removes a sealed one, once every index they cover is saved and flushed.
    Status reset();
    /// Sets what was appended so far aside as the sealed journal, and goes on in a new one: the indexes as they are
    /// now can then be saved while changes go on. Fails while a sealed journal is still there.
    Status seal();
    /// Once the indexes that the sealed journal covers are saved and flushed.
    Status drop_sealed();
    bool has_sealed() const;

private:
    IndexJournal(Secret key, fs::path root, UniqueFd file)
        : key_(std::move(key)), root_(std::move(root)), file_(std::move(file)) {}

    Secret key_;
    fs::path root_;
    UniqueFd file_;
};

/// Applies what a journal left by an ended mount holds to the indexes and objects, saves them, and removes the
/// journal. A torn last record (the machine stopped within its write) ends the replay. Whether there was a journal.
Result<bool> replay_index_journal(const Secret& key, const fs::path& volume_root);

}  // namespace tavik::folder_lock
