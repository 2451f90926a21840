#include "folder_lock/mount/file_content.h"

#include "base/error_numbers.h"
#include "folder_lock/volume/deep_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "base/log.h"

namespace tavik::folder_lock::mount {
namespace {

using encrypted_files::chunk_plaintext_size;
using encrypted_files::container_chunk_offset;
using encrypted_files::full_chunk_size;

constexpr Logger logger{"tavik_lib::services::folder_lock::backend::fuse_fs"};
constexpr std::string_view staging_prefix = ".tvk-staging.";
/// A staging blob's chunks are all whole: its plaintext length is never needed.
constexpr uint64_t whole_chunks = std::numeric_limits<uint64_t>::max();
/// Chunks sealed or opened together: one read or write of the disk for a request of the largest size.
constexpr uint64_t chunks_per_run = (uint64_t{1} << 20) / chunk_plaintext_size;
/// Above this much to seal at once, a write-back seals on several threads: chunks are independent of each other.
constexpr uint64_t parallel_above = uint64_t{4} << 20;
constexpr unsigned most_crypto_threads = 8;
/// How far ahead of a reader in sequence chunks are opened, and the most that wait to be taken.
constexpr uint64_t chunks_ahead = 2 * chunks_per_run;
constexpr size_t most_waiting_ahead = 4 * chunks_per_run;

std::atomic<uint64_t> next_staging{0};

/// Buffers of each thread, kept for its next request; the plaintext one is wiped after each use.
struct Scratch {
    std::string plain;
    std::string sealed;
    std::string cipher;

    ~Scratch() { wipe(plain); }
};

Scratch& scratch() {
    thread_local Scratch buffers;
    return buffers;
}

std::span<char> sized(std::string& buffer, size_t size) {
    if (buffer.size() < size) buffer.resize(size);
    return {buffer.data(), size};
}

/// Runs `work(i)` for each i below `count` on a few threads; the first failure is the answer.
Status in_parallel(uint64_t count, const std::function<Status(uint64_t)>& work) {
    const auto threads = std::max(1u, std::min(most_crypto_threads, std::thread::hardware_concurrency()));
    std::mutex failure_mutex;
    Status failure;
    std::atomic<bool> failed{false};
    {
        std::vector<std::jthread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (uint64_t i = t; i < count && !failed; i += threads) {
                    if (auto done = work(i); !done) {
                        const std::lock_guard lock(failure_mutex);
                        if (!failed.exchange(true)) failure = std::move(done);
                    }
                }
            });
        }
    }
    return failure;
}

}  // namespace

bool out_of_space(const AppError& error) {
    const auto number = os_error_number(error);
    return number == ENOSPC || number == EDQUOT;
}

fs::path next_staging_path(const fs::path& folder) {
    return folder / fmt::format("{}{}", staging_prefix, next_staging.fetch_add(1));
}

bool is_staging_name(std::string_view name) {
    return name.starts_with(staging_prefix);
}

FileContent::~FileContent() {
    clear();
}

Status FileContent::open_blob(const Secret& key, UniqueFd blob, uint64_t size, uint64_t record) {
    const auto length = TRY(size_of(blob));
    // Chunks past a version that ends at a chunk's end were appended by a write-back whose record never came: the
    // file is that version, and an append overwrites them.
    if (!encrypted_files::container_goes_on_past(length, size)) {
        const auto holds = TRY(encrypted_files::container_plaintext_length(length));
        if (holds != size) {
            return folder_lock_error("密文长度与索引记录不符: 记录 {} 字节，密文可解出 {} 字节", size, holds);
        }
    }
    std::string header(encrypted_files::container_header_size, '\0');
    TRY(read_at(blob, 0, header));
    auto opened = TRY(encrypted_files::open_file_header(key, header));
    base_ = Blob{std::move(blob), std::move(opened), size};
    base_valid_ = size_ = size;
    base_version_ = version_;
    base_record_ = record;
    return {};
}

uint64_t FileContent::chunk_count() const {
    return (size_ + chunk_plaintext_size - 1) / chunk_plaintext_size;
}

uint64_t FileContent::changed_at(uint64_t chunk) const {
    return chunk < changed_.size() ? changed_[chunk] : 0;
}

uint64_t& FileContent::changed(uint64_t chunk) {
    if (chunk >= changed_.size()) changed_.resize(chunk + 1, 0);
    return changed_[chunk];
}

bool FileContent::staged(uint64_t chunk) const {
    if (!staging_) return false;
    // The base's own chunks, for as long as they are unchanged.
    if (in_place_ && chunk < in_place_from_) return changed_at(chunk) <= base_version_;
    return chunk < staged_.size() && staged_[chunk] != 0 && changed_at(chunk) <= staged_[chunk];
}

bool FileContent::from_staging(uint64_t chunk) const {
    return staged(chunk) && !(in_place_ && chunk < in_place_from_);
}

bool FileContent::appendable_in_place(uint64_t durable_through) const {
    if (!base_ || base_record_ > durable_through || base_->size % chunk_plaintext_size != 0) return false;
    if (base_valid_ < base_->size || size_ < base_->size) return false;
    if ((fcntl(base_->file.get(), F_GETFL) & O_ACCMODE) != O_RDWR) return false;
    const auto chunks = std::min<uint64_t>(base_->size / chunk_plaintext_size, changed_.size());
    for (uint64_t chunk = 0; chunk < chunks; ++chunk) {
        if (changed_[chunk] > base_version_) return false;
    }
    return true;
}

bool FileContent::must_begin_anew() const {
    if (!in_place_) return false;
    if (base_valid_ < base_->size || size_ < base_->size) return true;
    const auto chunks = std::min<uint64_t>(in_place_from_, changed_.size());
    for (uint64_t chunk = 0; chunk < chunks; ++chunk) {
        if (changed_[chunk] > base_version_) return true;
    }
    return false;
}

Status FileContent::start_in_place() {
    const auto length = encrypted_files::container_length(base_->size);
    UniqueFd file(fcntl(base_->file.get(), F_DUPFD_CLOEXEC, 0));
    if (!file) return os_error(errno);
    // What an append that never got its record left there: nothing names it.
    if (TRY(size_of(file)) > length && ftruncate(file.get(), static_cast<off_t>(length)) != 0) return os_error(errno);
    staging_ = Blob{std::move(file), base_->header, whole_chunks};
    staging_path_.clear();
    staging_end_ = length;
    staged_.clear();
    in_place_ = true;
    in_place_from_ = base_->size / chunk_plaintext_size;
    streaming_failed_ = false;
    return {};
}

Status FileContent::abandon_in_place() {
    for (auto chunk = in_place_from_; chunk < chunk_count(); ++chunk) {
        if (from_staging(chunk)) TRY(hold(chunk));
    }
    drop_staging();
    return {};
}

Status FileContent::load(uint64_t first, std::span<char> into) const {
    const uint64_t count = into.size() / chunk_plaintext_size;
    for (uint64_t at = 0; at < count;) {
        const auto chunk = first + at;
        auto* out = into.data() + at * chunk_plaintext_size;
        if (const auto held = held_.find(chunk); held != held_.end()) {
            std::memcpy(out, held->second.data(), chunk_plaintext_size);
            ++at;
            continue;
        }
        // A run of chunks from one blob, read at once.
        const bool staging = from_staging(chunk);
        if (!staging && take_ahead(chunk, out)) {
            ++at;
            continue;
        }
        uint64_t run = 1;
        while (at + run < count && !held_.contains(chunk + run) && from_staging(chunk + run) == staging) ++run;
        const auto span = std::span<char>(out, run * chunk_plaintext_size);
        if (staging) {
            TRY(load_from(*staging_, chunk, whole_chunks, span));
        } else if (base_) {
            TRY(load_from(*base_, chunk, base_valid_, span));
        } else {
            std::memset(span.data(), 0, span.size());
        }
        at += run;
    }
    return {};
}

Status FileContent::load_from(const Blob& blob, uint64_t first, uint64_t valid, std::span<char> into) const {
    const uint64_t count = into.size() / chunk_plaintext_size;
    const auto stands = std::min(valid, blob.size);
    const auto present = stands / chunk_plaintext_size + (stands % chunk_plaintext_size != 0 ? 1 : 0);
    const auto reading = present > first ? std::min(count, present - first) : 0;
    if (reading > 0) {
        auto wanted = reading * full_chunk_size;
        if (blob.size != whole_chunks) {
            wanted = std::min(wanted, encrypted_files::container_length(blob.size) - container_chunk_offset(first));
        }
        auto cipher = sized(scratch().cipher, wanted);
        if (TRY(read_at(blob.file, container_chunk_offset(first), cipher)) < wanted) {
            return io_error("读取密文块 #{} 失败: 密文比记录的短", first);
        }
        for (uint64_t i = 0; i < reading; ++i) {
            const auto chunk =
                std::string_view(cipher.data(), cipher.size()).substr(i * full_chunk_size, full_chunk_size);
            auto* out = into.data() + i * chunk_plaintext_size;
            const auto opened = TRY(encrypted_files::open_container_chunk_into(
                blob.header, first + i, chunk, std::span<char>(out, chunk_plaintext_size)));
            // Past a cut, or past the end of the chunk, the file holds zeros.
            const auto begins = (first + i) * chunk_plaintext_size;
            const auto kept = std::min<uint64_t>(opened, stands > begins ? stands - begins : 0);
            std::memset(out + kept, 0, chunk_plaintext_size - kept);
        }
    }
    std::memset(into.data() + reading * chunk_plaintext_size, 0, (count - reading) * chunk_plaintext_size);
    return {};
}

Status FileContent::read(uint64_t offset, std::span<char> into) const {
    // Whole chunks are opened straight into `into`; a chunk that it holds in part goes through a buffer.
    const auto through_buffer = [&](uint64_t from, std::span<char> part) -> Status {
        const auto chunk = from / chunk_plaintext_size;
        auto buffer = sized(scratch().plain, chunk_plaintext_size);
        const auto loaded = load(chunk, buffer);
        if (loaded) std::memcpy(part.data(), buffer.data() + (from - chunk * chunk_plaintext_size), part.size());
        wipe_bytes(buffer);
        return loaded;
    };
    while (!into.empty()) {
        const auto within = offset % chunk_plaintext_size;
        const auto whole = within == 0 ? into.size() / chunk_plaintext_size : 0;
        const auto taken =
            whole > 0 ? whole * chunk_plaintext_size : std::min<uint64_t>(into.size(), chunk_plaintext_size - within);
        if (whole > 0) {
            TRY(load(offset / chunk_plaintext_size, into.first(taken)));
        } else {
            TRY(through_buffer(offset, into.first(taken)));
        }
        offset += taken;
        into = into.subspan(taken);
    }
    return {};
}

bool FileContent::take_ahead(uint64_t chunk, char* into) const {
    std::unique_lock lock(ahead_mutex_);
    // One that a thread is opening is waited for: opening it again would only take the time of another core.
    ahead_ready_.wait(lock, [&] { return !opening_ahead_.contains(chunk); });
    const auto found = ahead_.find(chunk);
    if (found == ahead_.end()) return false;
    std::memcpy(into, found->second.data(), chunk_plaintext_size);
    wipe(found->second);
    ahead_.erase(found);
    return true;
}

std::optional<std::pair<uint64_t, uint64_t>> FileContent::follows(uint64_t offset, uint64_t end) const {
    const std::lock_guard lock(ahead_mutex_);
    const bool in_sequence = offset == last_read_end_;
    last_read_end_ = end;
    // What the reader went past without taking (it came before it was opened) would only fill the room.
    for (auto passed = ahead_.begin(); passed != ahead_.end() && passed->first < offset / chunk_plaintext_size;) {
        wipe(passed->second);
        passed = ahead_.erase(passed);
    }
    if (!in_sequence) ahead_until_ = 0;
    if (!in_sequence || !base_) return std::nullopt;
    const auto from = std::max(ahead_until_, (end + chunk_plaintext_size - 1) / chunk_plaintext_size);
    const auto until = std::min(end / chunk_plaintext_size + chunks_ahead, chunk_count());
    if (from >= until) return std::nullopt;
    ahead_until_ = until;
    return std::pair{from, until - from};
}

void FileContent::read_ahead(uint64_t first, uint64_t count) const {
    if (!base_) return;
    for (auto chunk = first; chunk < first + count && chunk < chunk_count(); ++chunk) {
        if (held_.contains(chunk) || from_staging(chunk)) continue;
        {
            const std::lock_guard lock(ahead_mutex_);
            if (chunk < last_read_end_ / chunk_plaintext_size) continue;
            if (ahead_.size() >= most_waiting_ahead || ahead_.contains(chunk) || opening_ahead_.contains(chunk)) {
                continue;
            }
            opening_ahead_.insert(chunk);
        }
        std::string opened(chunk_plaintext_size, '\0');
        const bool loaded = load_from(*base_, chunk, base_valid_, opened).has_value();
        {
            const std::lock_guard lock(ahead_mutex_);
            opening_ahead_.erase(chunk);
            if (loaded) ahead_.try_emplace(chunk, std::move(opened));
        }
        ahead_ready_.notify_all();
        wipe(opened);
        // The reader who reaches a chunk that fails to open says why.
        if (!loaded) return;
    }
}

void FileContent::forget_ahead() {
    const std::lock_guard lock(ahead_mutex_);
    for (auto& [chunk, bytes] : ahead_) wipe(bytes);
    ahead_.clear();
    ahead_until_ = 0;
}

Status FileContent::hold(uint64_t chunk) {
    if (held_.contains(chunk)) return {};
    std::string bytes(chunk_plaintext_size, '\0');
    if (const auto loaded = load(chunk, bytes); !loaded) {
        wipe(bytes);
        return loaded;
    }
    held_.emplace(chunk, std::move(bytes));
    return {};
}

Status FileContent::write(const Secret& key, const fs::path& staging_folder, uint64_t offset, std::string_view bytes,
                          uint64_t durable_through) {
    if (bytes.empty()) return {};
    if (out_of_space_) return os_error(ENOSPC);
    forget_ahead();
    const auto end = offset + bytes.size();
    const auto first = offset / chunk_plaintext_size;
    const auto last = (end - 1) / chunk_plaintext_size;
    // A change of what the base holds ends an append to it; within a write-back, that write-back begins anew.
    if (in_place_ && !writing_back_ && first < in_place_from_) TRY(abandon_in_place());
    const auto covered = [&](uint64_t chunk) {
        return offset <= chunk * chunk_plaintext_size && end >= (chunk + 1) * chunk_plaintext_size;
    };
    // The chunks that the write covers in part keep the rest of what they held.
    for (const auto chunk : {first, last}) {
        if (!covered(chunk)) TRY(hold(chunk));
    }
    ++version_;
    size_ = std::max(size_, end);

    // An append seals the chunks that it fills into the next blob at once, and keeps no plaintext of them.
    auto stream_end = first;
    if (end == size_ && !writing_back_ && !streaming_failed_ && end / chunk_plaintext_size > first) {
        const bool in_place =
            !staging_ && base_ && first >= base_->size / chunk_plaintext_size && appendable_in_place(durable_through);
        if (staging_) {
            stream_end = end / chunk_plaintext_size;
        } else if (const auto started =
                       in_place ? start_in_place() : start_staging(key, next_staging_path(staging_folder));
                   started) {
            stream_end = end / chunk_plaintext_size;
        } else {
            // A full disk is told to the writer, and logged once by the volume.
            if (!out_of_space(started.error())) {
                logger.warn("打开暂存密文失败，改在写回时加密: {}", started.error().message());
            }
            streaming_failed_ = true;
            out_of_space_ = out_of_space(started.error());
        }
    }
    const auto piece_of = [&](uint64_t chunk) {
        const auto begins = chunk * chunk_plaintext_size;
        const auto from = std::max(offset, begins);
        const auto to = std::min(end, begins + chunk_plaintext_size);
        return std::pair{from - begins, bytes.substr(from - offset, to - from)};
    };
    const auto keep = [&](uint64_t chunk) {
        auto& held = held_[chunk];
        if (held.empty()) held.assign(chunk_plaintext_size, '\0');
        const auto [at, piece] = piece_of(chunk);
        std::memcpy(held.data() + at, piece.data(), piece.size());
        changed(chunk) = version_;
    };
    for (auto chunk = first; chunk <= last; ++chunk) {
        if (chunk < stream_end && covered(chunk) && !held_.contains(chunk)) continue;
        keep(chunk);
    }
    if (stream_end == first) return {};

    auto out = sized(scratch().sealed, (stream_end - first) * full_chunk_size);
    Status sealed;
    for (auto chunk = first; chunk < stream_end && sealed; ++chunk) {
        const auto held = held_.find(chunk);
        const auto plaintext = held != held_.end() ? std::string_view(held->second) : piece_of(chunk).second;
        sealed =
            encrypted_files::seal_container_chunk_into(staging_->header, chunk, plaintext,
                                                       out.subspan((chunk - first) * full_chunk_size, full_chunk_size))
                .map([](size_t) {});
    }
    if (sealed) {
        sealed = write_at(staging_->file, container_chunk_offset(first), std::string_view(out.data(), out.size()));
        staging_end_ = std::max(staging_end_, container_chunk_offset(first) + out.size());
    }
    if (!sealed) {
        if (!out_of_space(sealed.error()))
            logger.warn("写入暂存密文失败，改在写回时加密: {}", sealed.error().message());
        streaming_failed_ = true;
        out_of_space_ = out_of_space(sealed.error());
        for (auto chunk = first; chunk < stream_end; ++chunk) {
            if (!held_.contains(chunk)) keep(chunk);
        }
        return {};
    }
    if (staged_.size() < stream_end) staged_.resize(stream_end, 0);
    for (auto chunk = first; chunk < stream_end; ++chunk) {
        staged_[chunk] = changed(chunk) = version_;
        if (const auto held = held_.find(chunk); held != held_.end()) {
            wipe(held->second);
            held_.erase(held);
        }
    }
    return {};
}

Status FileContent::resize(uint64_t size) {
    forget_ahead();
    // A cut into what the base holds takes every appended chunk with it.
    if (in_place_ && !writing_back_ && size < in_place_from_ * chunk_plaintext_size) drop_staging();
    ++version_;
    if (size < size_) {
        const auto cut = size / chunk_plaintext_size;
        const auto within = size % chunk_plaintext_size;
        if (within != 0) {
            TRY(hold(cut));
            auto& held = held_[cut];
            std::memset(held.data() + within, 0, chunk_plaintext_size - within);
        }
        for (auto held = held_.lower_bound(within != 0 ? cut + 1 : cut); held != held_.end();) {
            wipe(held->second);
            held = held_.erase(held);
        }
        // What a blob holds past the cut no longer stands.
        for (auto chunk = cut; chunk < chunk_count(); ++chunk) changed(chunk) = version_;
        base_valid_ = std::min(base_valid_, size);
        smallest_since_ = std::min(smallest_since_, size);
    }
    size_ = size;
    return {};
}

void FileContent::room_made() {
    out_of_space_ = false;
    streaming_failed_ = false;
}

Status FileContent::start_staging(const Secret& key, const fs::path& path) {
    // A blob that an earlier failure left at that place is overwritten: nothing names it.
    auto file = TRY(open_file_deep(path, O_RDWR | O_CREAT | O_TRUNC));
    const auto header = TRY(encrypted_files::create_file_header(key, encrypted_files::plain_payload));
    if (const auto written = write_at(file, 0, header.bytes); !written) {
        unlink_deep(path);
        return written;
    }
    staging_ = Blob{std::move(file), header.context, whole_chunks};
    staging_path_ = path;
    staging_end_ = encrypted_files::container_header_size;
    staged_.clear();
    in_place_ = false;
    streaming_failed_ = false;
    return {};
}

Status FileContent::seal_into_staging(uint64_t first, std::string_view plaintext, std::string& sealed) const {
    const auto count = (plaintext.size() + chunk_plaintext_size - 1) / chunk_plaintext_size;
    auto out = sized(sealed, count * full_chunk_size);
    size_t used = 0;
    for (uint64_t i = 0; i < count; ++i) {
        used += TRY(encrypted_files::seal_container_chunk_into(
            staging_->header, first + i, plaintext.substr(i * chunk_plaintext_size, chunk_plaintext_size),
            out.subspan(used, full_chunk_size)));
    }
    TRY(write_at(staging_->file, container_chunk_offset(first), std::string_view(out.data(), used)));
    const std::lock_guard lock(staging_end_mutex_);
    staging_end_ = std::max(staging_end_, container_chunk_offset(first) + used);
    return {};
}

Result<std::optional<fs::path>> FileContent::begin_write_back(const Secret& key, const fs::path& place,
                                                              uint64_t durable_through) {
    if (in_place_ && must_begin_anew()) TRY(abandon_in_place());
    if (!staging_) {
        if (appendable_in_place(durable_through)) {
            TRY(start_in_place());
        } else {
            TRY(start_staging(key, place));
        }
    }
    writing_back_ = true;
    if (in_place_) return std::nullopt;
    return std::optional{staging_path_};
}

Result<uint64_t> FileContent::seal_rest(bool durable) {
    if (!staging_) return folder_lock_error("写回未开始");
    // What the base holds is never written over.
    if (must_begin_anew()) return folder_lock_error("追加的写回要重新开始");
    sealed_version_ = version_;
    sealed_size_ = smallest_since_ = size_;
    // Runs of chunks that the staging blob lacks, none longer than a request.
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    uint64_t lacking = 0;
    const auto chunks = chunk_count();
    for (uint64_t chunk = 0; chunk < chunks; ++chunk) {
        if (staged(chunk)) continue;
        if (!runs.empty() && runs.back().first + runs.back().second == chunk && runs.back().second < chunks_per_run) {
            ++runs.back().second;
        } else {
            runs.emplace_back(chunk, 1);
        }
        ++lacking;
    }
    const auto seal_run = [&](uint64_t i) -> Status {
        const auto [first, count] = runs[i];
        auto& buffers = scratch();
        auto plain = sized(buffers.plain, count * chunk_plaintext_size);
        auto loaded = load(first, plain);
        // The file's last chunk is as long as what is left of it.
        const auto length = std::min<uint64_t>(plain.size(), size_ - first * chunk_plaintext_size);
        if (loaded) loaded = seal_into_staging(first, std::string_view(plain.data(), length), buffers.sealed);
        wipe_bytes(plain);
        return loaded;
    };
    if (lacking * chunk_plaintext_size > parallel_above) {
        TRY(in_parallel(runs.size(), seal_run));
    } else {
        for (uint64_t i = 0; i < runs.size(); ++i) TRY(seal_run(i));
    }
    // Chunks sealed while the file was longer go, and so does what a write that the disk refused left of itself.
    const auto length = encrypted_files::container_length(size_);
    if (std::max(staging_end_, TRY(size_of(staging_->file))) > length &&
        ftruncate(staging_->file.get(), static_cast<off_t>(length)) != 0) {
        return os_error(errno);
    }
    staging_end_ = length;
    if (durable && fdatasync(staging_->file.get()) != 0) return os_error(errno);
    return sealed_version_;
}

void FileContent::finish_write_back(bool committed, uint64_t record) {
    writing_back_ = false;
    // The write-back tried for the room itself, and said so to whoever asked for it: writes may try again.
    out_of_space_ = false;
    forget_ahead();
    if (!staging_) return;
    if (!committed) {
        // The chunks that only the staging blob holds come back into memory before it goes.
        for (uint64_t chunk = in_place_ ? in_place_from_ : 0; chunk < chunk_count(); ++chunk) {
            if (!from_staging(chunk) || held_.contains(chunk)) continue;
            if (const auto held = hold(chunk); !held) {
                logger.warn("取回暂存密文块 #{} 失败: {}", chunk, held.error().message());
            }
        }
        drop_staging();
        return;
    }
    // Appended in place, it is the same blob, under the same header, through a descriptor of its own.
    base_ = std::move(staging_);
    base_->size = sealed_size_;
    base_valid_ = std::min(sealed_size_, smallest_since_);
    base_version_ = sealed_version_;
    base_record_ = record;
    staging_.reset();
    staging_path_.clear();
    staged_.clear();
    in_place_ = false;
    streaming_failed_ = false;
    // What the new blob holds needs no copy in memory; changes since the seal stay.
    for (auto held = held_.begin(); held != held_.end();) {
        if (changed_at(held->first) <= sealed_version_) {
            wipe(held->second);
            held = held_.erase(held);
        } else {
            ++held;
        }
    }
}

void FileContent::drop_staging() {
    if (staging_ && in_place_) {
        // The blob is again the version that its record names. Should the cut fail, a mount reads it as that
        // version all the same, and an append overwrites what is past it.
        const auto length = encrypted_files::container_chunk_offset(in_place_from_);
        if (ftruncate(staging_->file.get(), static_cast<off_t>(length)) != 0) {
            logger.warn("截回追加的密文失败: {}", std::strerror(errno));
        }
    } else if (!staging_path_.empty()) {
        unlink_deep(staging_path_);
    }
    staging_.reset();
    staging_path_.clear();
    staged_.clear();
    in_place_ = false;
}

void FileContent::clear() {
    forget_ahead();
    for (auto& [chunk, bytes] : held_) wipe(bytes);
    held_.clear();
    drop_staging();
    base_.reset();
    changed_.clear();
    size_ = base_valid_ = 0;
}

}  // namespace tavik::folder_lock::mount
