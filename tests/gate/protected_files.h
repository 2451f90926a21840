#pragma once

#include "gate/test_gate.h"

namespace tavik::test {

/// Files that no agent may have encrypted in place or packed: the vault's own database, a keyring, an SSH key, and
/// that key again through a link from an ordinary folder.
inline std::vector<fs::path> protected_files(const TempHome& home) {
    const auto key = home.write(".ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    const auto link = home.path() / "work/key.txt";
    must(create_private_folders(link.parent_path()));
    fs::create_symlink(key, link);
    return {home.folders().app_data() / "app.db", home.write(".local/share/keyrings/login.keyring", "ring"), key, link};
}

/// The key, in ~/.ssh, and again as Documents/notes.txt through a hard link: the name that the prompt would show.
inline fs::path key_under_a_second_name(const TempHome& home) {
    const auto key = home.write(".ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    const auto notes = home.path() / "Documents/notes.txt";
    must(create_private_folders(notes.parent_path()));
    fs::create_hard_link(key, notes);
    return notes;
}

inline const std::string key_bytes = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC\n";

/// A way for an agent that writes in Documents alone to turn the file that it named, while the person reads the
/// prompt, into the user's key, or into another file.
struct PromptSwap {
    std::string name;
    fs::path file;
    std::function<void()> swap;
};

/// Calls `call` once for each swap, with the named file laid afresh holding `bytes` and the swap made as the person is
/// asked; the key, in ~/.ssh, holds `key_bytes`.
template <class Call>
void for_each_prompt_swap(TestGate& test, std::string_view bytes, Call call) {
    const auto key = test.home.write(".ssh/id_ed25519", key_bytes);
    const auto documents = test.home / "Documents";
    const auto report = documents / "report.txt";
    const auto in_folder = documents / "in/id_ed25519";
    const PromptSwap swaps[] = {
        {"a link", report,
         [&] {
             fs::remove(report);
             fs::create_symlink(key, report);
         }},
        {"a second name", report,
         [&] {
             fs::remove(report);
             fs::create_hard_link(key, report);
         }},
        {"another file", report, [&] { must(write_file_atomically(report, "someone else's")); }},
        {"a folder on the way", in_folder,
         [&] {
             fs::rename(in_folder.parent_path(), documents / "old");
             fs::create_directory_symlink(key.parent_path(), in_folder.parent_path());
         }},
    };
    const PromptSwap* current = nullptr;
    const auto listening = test.user.prompted.connect([&](const auto&) { current->swap(); });
    for (const auto& swap : swaps) {
        SCOPED_TRACE(swap.name);
        fs::remove_all(documents);
        test.home.write(fs::relative(swap.file, test.home.path()), bytes);
        current = &swap;
        call(swap);
        EXPECT_EQ(must(read_file(key)), key_bytes);
        EXPECT_EQ(names_in(key.parent_path()), std::vector<std::string>{"id_ed25519"});
    }
}

}  // namespace tavik::test
