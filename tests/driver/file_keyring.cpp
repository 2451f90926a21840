/*
 * Keeps secrets in one file that is read anew for each call and, after a change, written back
 * whole. The public methods hold the mutex over loading, changing and saving, so that two writers
 * can't lose each other's entries; load and save take no lock and rely on that.
 */
#include "driver/file_keyring.h"

namespace tavik::test {
namespace {

std::string key_of(std::string_view entry) {
    return fmt::format("{}/{}", platform::keyring_service, entry);
}

}  // namespace

Result<std::optional<Secret>> FileKeyring::read(std::string_view entry) {
    std::lock_guard lock(mutex_);
    const auto entries = TRY(load());
    const auto found = entries.find(key_of(entry));
    if (found == entries.end()) return std::nullopt;
    return found->second;
}

Status FileKeyring::write(std::string_view entry, const Secret& text) {
    std::lock_guard lock(mutex_);
    auto entries = TRY(load());
    entries[key_of(entry)] = text;
    return save(entries);
}

Status FileKeyring::remove(std::string_view entry) {
    std::lock_guard lock(mutex_);
    auto entries = TRY(load());
    entries.erase(key_of(entry));
    return save(entries);
}

Result<FileKeyring::Entries> FileKeyring::load() const {
    // No file means no entries yet. One that can't be read or parsed is an error instead, so a
    // write stops before replacing it.
    if (!path_exists(file_)) return Entries();
    return TRY_OR(read_file(file_).and_then(parse_record<Entries>), keyring_unavailable("{}", error.text));
}

Status FileKeyring::save(const Entries& entries) const {
    TRY_OR(write_file_atomically(file_, dump_record(entries)), keyring_unavailable("{}", error.text));
    return {};
}

}  // namespace tavik::test
