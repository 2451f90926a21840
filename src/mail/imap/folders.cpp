/*
 * Finds the server's mailbox for one of four special folders. The whole list is searched by
 * special-use attribute before any name is looked at, so an attribute on the last mailbox beats a
 * fitting name on the first.
 */
#include "mail/imap/folders.h"

#include "base/text.h"

namespace tavik::mail::imap {
namespace {

/// The words of a folder that the second pass looks for in mailbox names.
std::span<const std::string_view> candidate_words(std::string_view folder) {
    static constexpr std::string_view sent[] = {"sent", "已发送", "发件箱"};
    static constexpr std::string_view drafts[] = {"draft", "草稿"};
    static constexpr std::string_view trash[] = {"trash", "deleted", "已删除", "垃圾"};
    static constexpr std::string_view archive[] = {"archive", "归档", "all mail", "所有邮件"};
    if (folder == "sent") return sent;
    if (folder == "drafts") return drafts;
    if (folder == "trash") return trash;
    // Any folder other than the three above ends up here, so a caller has to test with
    // is_special_folder first.
    return archive;
}

// The backslash belongs to the attribute as servers send it, and the comparison includes it.
std::string_view special_use(std::string_view folder) {
    if (folder == "sent") return "\\Sent";
    if (folder == "drafts") return "\\Drafts";
    if (folder == "trash") return "\\Trash";
    return "\\Archive";
}

std::optional<std::string> mailbox_by_attribute(const std::vector<ListedMailbox>& mailboxes, std::string_view folder) {
    for (const auto& mailbox : mailboxes) {
        for (const auto& attribute : mailbox.attributes)
            if (equals_ignoring_ascii_case(attribute, special_use(folder))) return mailbox.name;
    }
    return std::nullopt;
}

std::optional<std::string> mailbox_by_name(const std::vector<ListedMailbox>& mailboxes, std::string_view folder) {
    for (const auto& mailbox : mailboxes) {
        // The words are in lower case, so the name is compared that way too, while the server's
        // own spelling is what gets returned.
        const auto name = to_lower(mailbox.name);
        const auto cut = name.find_last_of("/.");
        const std::string_view last = cut == std::string::npos ? name : std::string_view(name).substr(cut + 1);
        // The order of the mailboxes counts before that of the words: for "trash", a "Deleted
        // Items" listed ahead of "Trash" is chosen.
        for (const auto word : candidate_words(folder)) {
            if (name.find(word) != std::string::npos || last.find(word) != std::string_view::npos) return mailbox.name;
        }
    }
    return std::nullopt;
}

}  // namespace

// Compares exactly, so "Sent" is not special here; the name must come in lower case.
bool is_special_folder(std::string_view folder) {
    return folder == "sent" || folder == "drafts" || folder == "trash" || folder == "archive";
}

std::optional<std::string> choose_mailbox(const std::vector<ListedMailbox>& mailboxes, std::string_view folder) {
    if (auto name = mailbox_by_attribute(mailboxes, folder)) return name;
    return mailbox_by_name(mailboxes, folder);
}

}  // namespace tavik::mail::imap
