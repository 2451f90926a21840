/*
 * Writes a stored Maven Central credential out as a temporary settings.xml for a local build and
 * arranges for its deletion. materialize loads the profile, picks a target path, renders the XML,
 * writes it, and then records which file it wrote. That record goes to the scheduler with the
 * chosen lifetime, and when the time is up the file is deleted if it still matches. The timer
 * lives in the running process, so the file stays behind if the process ends first.
 */
#include <sys/stat.h>

#include "base/random.h"
#include "base/text.h"
#include "crypto/digest.h"
#include "gate/schema.h"
#include "tools/publishing/maven_builtins.h"
#include "tools/publishing/maven_credential.h"

namespace tavik::tools {
namespace {

using namespace gate;

constexpr uint64_t default_lifetime_minutes = 60;
// 1440 minutes is 24 hours; a longer request is cut down to this without an error.
constexpr uint64_t longest_lifetime_minutes = 1440;
// Used twice in the rendered file, as the profile's id and as the activeProfile entry, which must
// agree.
constexpr std::string_view gpg_profile = "tavik-gpg";

struct MavenMaterializeArgs {
    std::string credential_name;
    std::optional<std::string> dest_path;
    std::optional<std::string> server_id;
    // Missing means the default, while 0 turns the automatic deletion off.
    std::optional<uint64_t> ttl_minutes;
};
TAVIK_RECORD(MavenMaterializeArgs, credential_name, dest_path, server_id, ttl_minutes)

std::string render_settings(const std::string& server_id, const vault::MavenProfile& profile) {
    // The server id and the profile's values go through xml_escape, because a password with & or <
    // in it would otherwise break the XML.
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!-- 由 Tavik 临时生成，含明文凭据，用完即删；请勿提交进版本库 -->\n"
        "<settings xmlns=\"http://maven.apache.org/SETTINGS/1.0.0\">\n"
        "  <servers>\n"
        "    <server>\n";
    text += fmt::format("      <id>{}</id>\n", xml_escape(server_id));
    text += fmt::format("      <username>{}</username>\n", xml_escape(profile.portal_username));
    text += fmt::format("      <password>{}</password>\n", xml_escape(profile.portal_password.expose()));
    text += "    </server>\n  </servers>\n";
    // A blank passphrase counts as absent, so no empty property is written for it.
    const bool has_passphrase = is_usable(profile.gpg_passphrase);
    if (has_passphrase || is_usable(profile.gpg_key_id)) {
        text += fmt::format("  <profiles>\n    <profile>\n      <id>{}</id>\n      <properties>\n", gpg_profile);
        if (has_passphrase) {
            text += fmt::format("        <gpg.passphrase>{}</gpg.passphrase>\n",
                                xml_escape(profile.gpg_passphrase->expose()));
        }
        if (is_usable(profile.gpg_key_id)) {
            text += fmt::format("        <gpg.keyname>{}</gpg.keyname>\n", xml_escape(*profile.gpg_key_id));
        }
        // Maven applies a profile's properties when the profile is active, so it has to be listed
        // under activeProfiles too.
        text += fmt::format(
            "      </properties>\n    </profile>\n  </profiles>\n  <activeProfiles>\n"
            "    <activeProfile>{}</activeProfile>\n  </activeProfiles>\n",
            gpg_profile);
    }
    return text + "</settings>\n";
}

/// Which file a call wrote: a later call, or the user, may have put another one at the path since.
struct WrittenFile {
    fs::path path;
    dev_t device = 0;
    ino_t inode = 0;
    // A hash and not the text, so that a waiting timer doesn't hold the secrets in memory.
    std::string content_hash;

    // lstat doesn't follow symbolic links, so a link at the path isn't a regular file and gives
    // nothing. A missing or unreadable file gives nothing as well.
    static std::optional<WrittenFile> of(const fs::path& path) {
        struct stat facts {};
        if (lstat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return std::nullopt;
        const auto content = read_file(path);
        if (!content) return std::nullopt;
        return WrittenFile{path, facts.st_dev, facts.st_ino, crypto::sha256_hex(*content)};
    }

    // Compares path, device, inode and hash; a difference in one of them makes the files unequal.
    bool operator==(const WrittenFile&) const = default;
};

// Looks at the path again when the time is up. If the file is gone, the empty optional doesn't
// equal the record. If it was edited the hash differs, and a copy with the same text but another
// inode is kept too.
void delete_if_unchanged(const WrittenFile& written) {
    if (WrittenFile::of(written.path) == written) unlink(written.path.c_str());
}

// Makes up a random name in the temporary folder, or takes the caller's path, which must be
// absolute and accepted by guard. The path that guard returns is the one used.
Result<fs::path> settings_target(const MavenTools& maven, const MavenMaterializeArgs& args) {
    const std::string given(trim(args.dest_path.value_or("")));
    if (given.empty()) {
        std::error_code failed;
        const auto folder = fs::temp_directory_path(failed);
        if (failed) return executor_failed("写入 {} 失败: {}", "系统临时目录", failed.message());
        return folder / fmt::format("tavik-maven-settings-{}.xml", new_uuid());
    }
    if (!is_absolute_path(given)) return invalid_input("dest_path 必须是绝对路径: {}", given);
    return TRY(maven.paths.guard(given, given)).path();
}

Status write_settings(const fs::path& target, std::string_view text, bool fresh_name) {
    TRY_OR(create_private_folders(target.parent_path()),
           executor_failed("创建目录失败 {}: {}", target.parent_path(), error.text));
    // The file holds secrets: it is created 0600, and a new name is never a file that someone put there first.
    const auto written = fresh_name ? create_file_atomically(target, text) : write_file_atomically(target, text);
    if (!written) return executor_failed("写入 {} 失败: {}", target, written.error().text);
    return {};
}

Result<ToolOutput> materialize(MavenTools& maven, ExecContext& call, const MavenMaterializeArgs& args) {
    const auto profile = TRY(load_maven_profile(maven.access, call, args.credential_name));
    const auto server_id = args.server_id.value_or("central");
    const auto target = TRY(settings_target(maven, args));
    const auto text = render_settings(server_id, profile);
    // This blank test has to agree with the one in settings_target: a dest_path of spaces gets a
    // random name there, so it must count as a fresh name here.
    TRY(write_settings(target, text, is_blank(args.dest_path.value_or(""))));

    // A missing value becomes 60, 5000 becomes 1440 and 0 stays 0.
    const auto lifetime = std::min(args.ttl_minutes.value_or(default_lifetime_minutes), longest_lifetime_minutes);
    if (lifetime > 0) {
        // Only what this call wrote is ever deleted, so it is known by what it holds as well as by its inode.
        if (auto written = WrittenFile::of(target); written && written->content_hash == crypto::sha256_hex(text)) {
            // The callback owns its record, since it runs after this call has returned. If other
            // content is already at the path, the hash test above fails and no deletion is
            // scheduled.
            maven.scheduler.after(std::chrono::minutes(lifetime),
                                  [written = std::move(*written)](std::stop_token) { delete_if_unchanged(written); });
        }
    }

    // The answer gives the path and says what the file holds, without the secret values.
    std::vector<std::string> lines{
        fmt::format("✓ 临时 settings.xml 已生成：{}", target),
        "",
        "用法（在项目根目录）：",
        fmt::format("  mvn -Prelease clean deploy -s \"{}\"", target),
        "",
        fmt::format("包含：<server id={}> 的 username + password", server_id),
        is_usable(profile.gpg_passphrase)
            ? fmt::format("      gpg.passphrase（profile {}，已设为 activeProfile）", gpg_profile)
            : "ℹ️ 凭据里没存 GPG 口令，生成的文件不含 gpg.passphrase。若你的 GPG 密钥本身就没有口令（常见），这是正确的；"
              "若密钥有口令，请补进该凭据后重新生成，否则签名会失败。",
        lifetime > 0 ? fmt::format("⏱ {} 分钟后自动删除；若 Tavik 中途退出则定时器失效，需手动删。", lifetime)
                     : "⚠️ 已关闭自动删除（ttl_minutes=0），务必自己删。",
        "🔴 此文件含明文口令：别放进项目目录、别提交版本库、用完即删。",
    };
    // The summary carries the file name without its folders.
    const auto file_name = target.filename().string();
    return ToolOutput{
        .text = join(lines, "\n"),
        .credential_names = {args.credential_name},
        .summary = fmt::format("render settings.xml → {}", file_name.empty() ? "settings.xml" : file_name)};
}

}  // namespace

// prepare checks the credential before the person is asked, and materialize loads the profile
// again once the call goes ahead.
Builtin maven_settings_materialize(MavenTools& maven) {
    return {
        .name = "maven_settings_materialize",
        .description =
            "把金库里的 maven_central 凭据渲染成一份**临时** settings.xml，供本机构建用：`mvn -Prelease clean deploy -s "
            "<生成的路径>`。这样 ~/.m2/settings.xml 里的明文 token 与 GPG 口令就可以删掉了。⚠️ "
            "高危：明文口令落盘（默认写系统临时目录、Unix 下权限 0600、默认 60 "
            "分钟后自动删除）。用完请立即删除，别把它放进项目目录或版本库。",
        .input_schema = object_schema(
            {
                {"credential_name", property("string", "maven_central 凭据名")},
                {"dest_path",
                 property("string", "落地的完整文件路径（绝对路径）；不传则写进系统临时目录，文件名带随机 UUID")},
                {"server_id",
                 property("string", "写进 <server><id> 的值，必须与 pom 的 publishingServerId 一致，默认 central")},
                {"ttl_minutes", property("integer", "多少分钟后自动删除该文件，默认 60；传 0 表示不自动删（不推荐）")},
            },
            {"credential_name"}),
        .args_summary = [](const Json& args) { return with_path_shortened(args, "dest_path"); },
        .destructive = true,
        .requires_confirm = true,
        .exemptible = false,
        .summary = gate::summaries::maven_settings_materialize,
        .group = gate::tool_groups::maven,
        .credential_kind = vault::CredentialKind::MavenCentral,
        .prepare = maven_credential_check(maven.access),
        .run = with_args(maven, materialize),
    };
}

}  // namespace tavik::tools
