#include "mail/dovecot.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "base/text.h"
#include "support/loopback_ports.h"
#include "support/proxy_servers.h"
#include "support/results.h"

namespace tavik::test {
namespace {

/// Its login and mail processes refuse to run as root, so root hands them the users that the package made.
std::string user_name(std::string_view as_root) {
    if (getuid() == 0) return std::string(as_root);
    const auto* entry = getpwuid(getuid());
    if (!entry) throw std::runtime_error("the current user has no name");
    return entry->pw_name;
}

std::string group_name() {
    if (getuid() == 0) return "dovecot";
    const auto* entry = getgrgid(getgid());
    if (!entry) throw std::runtime_error("the current group has no name");
    return entry->gr_name;
}

/// Who owns the mail: the server won't read it as root.
std::pair<uid_t, gid_t> mail_owner() {
    if (getuid() != 0) return {getuid(), getgid()};
    const auto* entry = getpwnam("dovecot");
    if (!entry) throw std::runtime_error("the package made no dovecot user");
    return {entry->pw_uid, entry->pw_gid};
}

void hand_over(const fs::path& folder) {
    if (getuid() != 0) return;
    const auto [uid, gid] = mail_owner();
    if (chown(folder.c_str(), uid, gid) != 0) must(Status(os_error(errno)));
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (chown(entry.path().c_str(), uid, gid) != 0) must(Status(os_error(errno)));
    }
}

/// Two free ports a moment apart may be the same one.
uint16_t unused_port_besides(uint16_t taken) {
    for (;;) {
        if (const auto port = unused_port(); port != taken) return port;
    }
}

}  // namespace

Dovecot::Dovecot(const TestCa& ca, std::string_view certified, bool archive)
    : folder_(must(TempFolder::create())), tls_port_(unused_port()), starttls_port_(unused_port_besides(tls_port_)) {
    const auto& dir = folder_.path();
    const auto identity = ca.issue(certified);
    for (const auto* sub : {"run", "state", "mail", "home"}) fs::create_directories(dir / sub);
    // The processes that root hands to other users must find their sockets.
    if (getuid() == 0) fs::permissions(dir, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    // A test password, which the server reads as a user of its own.
    must(write_file_atomically(dir / "passwd", fmt::format("{}:{{PLAIN}}{}\n", user, password), 0644));
    // Ports that were free a moment ago may be another program's by now, which would answer in its place: it then
    // takes others.
    constexpr int ports_tried = 5;
    for (int tried = 1;; ++tried) {
        const auto settings = fmt::format(
            R"(base_dir = {dir}/run
state_dir = {dir}/state
log_path = /dev/stderr
info_log_path = /dev/null
protocols = imap
listen = 127.0.0.1
ssl = required
ssl_cert = <{cert}
ssl_key = <{key}
auth_mechanisms = plain login
auth_failure_delay = 0
default_internal_user = {user}
default_internal_group = {group}
default_login_user = {login_user}
first_valid_uid = {uid}
first_valid_gid = {gid}
mail_location = maildir:{dir}/mail/%u
namespace inbox {{
  inbox = yes
  separator = /
  mailbox Trash {{
    special_use = \Trash
    auto = create
  }}
  mailbox Archive {{
    special_use = \Archive
    auto = {archive}
  }}
  mailbox Drafts {{
    special_use = \Drafts
    auto = create
  }}
  mailbox Sent {{
    special_use = \Sent
    auto = create
  }}
}}
passdb {{
  driver = passwd-file
  args = {dir}/passwd
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={dir}/home/%u
}}
service imap-login {{
  chroot =
  inet_listener imap {{
    address = 127.0.0.1
    port = {starttls}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {tls}
    ssl = yes
  }}
}}
service anvil {{
  chroot =
}}
service stats {{
  unix_listener stats-reader {{
    user = {user}
  }}
  unix_listener stats-writer {{
    user = {user}
  }}
}}
)",
            fmt::arg("dir", dir.string()), fmt::arg("cert", identity.certificate.string()),
            fmt::arg("key", identity.key.string()), fmt::arg("user", user_name("dovecot")),
            fmt::arg("login_user", user_name("dovenull")), fmt::arg("group", group_name()),
            fmt::arg("uid", mail_owner().first), fmt::arg("gid", mail_owner().second),
            fmt::arg("starttls", starttls_port_), fmt::arg("tls", tls_port_),
            fmt::arg("archive", archive ? "create" : "no"));
        must(write_file_atomically(dir / "dovecot.conf", settings));
        process_.emplace(
            must(ChildProcess::start({.program = "/usr/sbin/dovecot", .args = {"-F", "-c", dir / "dovecot.conf"}},
                                     {.in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Inherit})));
        // It says nothing when it listens.
        if (comes_to_listen(*process_, {tls_port_, starttls_port_})) return;
        process_.reset();
        if (tried == ports_tried) throw std::runtime_error("dovecot did not start listening");
        tls_port_ = unused_port();
        starttls_port_ = unused_port_besides(tls_port_);
    }
}

fs::path Dovecot::inbox() const {
    return folder_.path() / "mail" / user;
}

void Dovecot::fill_inbox(const std::vector<MaildirMessage>& messages, uint32_t uid_validity) {
    fs::remove_all(inbox());
    for (const auto* sub : {"cur", "new", "tmp"}) fs::create_directories(inbox() / sub);
    // The uid list is written first, so that the server takes our UIDVALIDITY and our order of UIDs.
    std::string uids = fmt::format("3 V{} N{}\n", uid_validity, messages.empty() ? 1 : messages.back().uid + 1);
    for (const auto& message : messages) {
        const auto base = fmt::format("1700000000.M{}P1.mail.test", message.uid);
        // Maildir keeps the flags in the file's name, in ASCII order.
        const auto flags =
            std::string(message.flagged ? "F" : "") + (message.seen ? "S" : "") + (message.deleted ? "T" : "");
        must(write_file_atomically(inbox() / "cur" / fmt::format("{}:2,{}", base, flags), message.raw));
        uids += fmt::format("{} :{}\n", message.uid, base);
    }
    must(write_file_atomically(inbox() / "dovecot-uidlist", uids));
    hand_over(folder_.path() / "mail");
    hand_over(folder_.path() / "home");
}

std::vector<fs::path> Dovecot::messages_in(std::string_view mailbox) const {
    std::vector<fs::path> files;
    for (const auto* sub : {"cur", "new"}) {
        const auto folder = inbox() / fmt::format(".{}", mailbox) / sub;
        if (!fs::exists(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
    }
    return files;
}

std::map<uint32_t, std::string> Dovecot::flags_on_disk() const {
    std::map<std::string, uint32_t> uid_of;
    const auto list = must(read_file(inbox() / "dovecot-uidlist"));
    bool header = true;
    for (const auto view : split_lines(list)) {
        const std::string line(view);
        const auto colon = line.find(" :");
        // The first line is the list's own header ("3 V... N..."), which a message's line for UID 3 also begins with.
        if (std::exchange(header, false) || colon == std::string::npos) continue;
        uid_of[line.substr(colon + 2)] = static_cast<uint32_t>(std::stoul(line.substr(0, colon)));
    }
    std::map<uint32_t, std::string> flags;
    for (const auto* sub : {"cur", "new"}) {
        for (const auto& entry : fs::directory_iterator(inbox() / sub)) {
            const auto name = entry.path().filename().string();
            const auto mark = name.find(":2,");
            const auto base = name.substr(0, mark);
            if (uid_of.contains(base)) flags[uid_of[base]] = mark == std::string::npos ? "" : name.substr(mark + 3);
        }
    }
    return flags;
}

}  // namespace tavik::test
