/*
 * Publishes one crate to crates.io with the project's own cargo, or only previews the upload when
 * dry_run is true. publish_crate drives the steps in a fixed order: check the arguments, fetch the
 * token for a real run, claim the publishing flag, pin the toolchain, scan cargo's configuration,
 * compare the manifest, and package again in a temporary folder. PublishRun carries the findings
 * from step to step, and cargo can only be started once its toolchain is filled in. The token
 * reaches a child only in upload, and only after the fresh package has matched the hash of the
 * gate's package.
 */
#include <unistd.h>

#include "base/scope_exit.h"
#include "base/secret_child.h"
#include "base/text.h"
#include "base/user_folders.h"
#include "crypto/digest.h"
#include "gate/schema.h"
#include "tools/publishing/builtins.h"
#include "tools/publishing/cargo_config_scan.h"
#include "tools/publishing/crates_registry.h"
#include "vault/cargo_registry_profile.h"

// POSIX leaves this declaration to the program. cargo_child_env walks the block because some
// variables can only be found by pattern.
extern char** environ;

namespace tavik::tools {
namespace {

using namespace gate;

constexpr size_t child_output_cap = 65536;
// Serves both as cargo's --registry value and as the entry that a manifest's publish list must
// contain.
constexpr std::string_view registry_name = "crates-io";
// Stands in for the branch name when git fails. The label is only reported, so its absence never
// stops a publish.
constexpr std::string_view no_head_label = "（非 git 仓库或读取失败）";

struct CratePublishArgs {
    std::string manifest_dir;
    std::string package;
    // Optional in the schema because a preview needs no credential; publishing_token refuses a
    // missing or blank name for a real run.
    std::string version;
    std::optional<std::string> credential_name;
    // An absent value counts as false, so leaving it out asks for a real upload.
    std::optional<bool> dry_run;
};
TAVIK_RECORD(CratePublishArgs, manifest_dir, package, version, credential_name, dry_run)

struct CargoToolchain {
    std::string name;
    // A full path into the toolchain's bin folder, so the child is that toolchain's cargo and not
    // whatever PATH finds first.
    fs::path cargo;
    fs::path rustc;
};

/// What one run has found out so far.
struct PublishRun {
    // The three references point at publish_crate's parameters, so a run must not outlive that
    // call.
    CrateTools& crates;
    ExecContext& call;
    const CratePublishArgs& args;
    // The canonical path from project_folder, used as the working directory of every child started
    // here.
    fs::path project;
    // Empty until resolve_toolchain returns. run_found_program works without it, but cargo_request
    // does not.
    CargoToolchain toolchain;
};

// Puts stderr first, since cargo writes its progress and errors there. A blank stream is left out,
// which avoids a stray line break at either end.
std::string combine_child_output(const SecretChildOutput& output) {
    if (is_blank(output.err)) return output.out;
    if (is_blank(output.out)) return output.err;
    return output.err + "\n" + output.out;
}

// Maps "My_Crate" and "my-crate" to the same text, as crates.io treats such names as one. Used for
// the allow-list only; the manifest lookup compares names exactly.
std::string normalize_crate_name(std::string_view name) {
    return replace_all(ascii_lower(trim(name)), "_", "-");
}

/// A child's output, quoted with the call's secrets.
std::string excerpt(const PublishRun& run, std::string_view text, size_t chars) {
    return run.call.quote(trim(text), chars);
}

/// Only the official channels: a custom toolchain could be any program posing as cargo.
bool is_official_toolchain(std::string_view name) {
    // Without a dash, find gives npos and the channel is the whole name.
    // "1.75.0-x86_64-unknown-linux-gnu" gives the channel "1.75.0" and four segments after it.
    const auto dash = name.find('-');
    const auto channel = name.substr(0, dash);
    const auto is_number = [](std::string_view part) {
        // all_of is true for an empty range, so without the first test "1..2" would count as a
        // version.
        return !part.empty() && std::ranges::all_of(part, is_ascii_digit);
    };
    const auto numbers = split(channel, ".");
    const bool is_release = (numbers.size() == 2 || numbers.size() == 3) && std::ranges::all_of(numbers, is_number);
    if (!is_one_of(channel, {"stable", "beta", "nightly"}) && !is_release) return false;
    if (dash == std::string_view::npos) return true;

    const auto segments = split(name.substr(dash + 1), "-");
    const auto is_segment = [](std::string_view part) {
        // The narrow character set also protects resolve_toolchain, which uses the name as a
        // folder: no slash or dot can get through here. An empty segment, as in "stable-", fails
        // too.
        return !part.empty() && std::ranges::all_of(part, [](char c) {
            return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || c == '_';
        });
    };
    if (!std::ranges::all_of(segments, is_segment)) return false;
    // A host triple has up to four parts, such as x86_64-unknown-linux-gnu. A longer name is
    // accepted only if it starts with a date.
    constexpr size_t most_segments = 4;
    if (segments.size() <= most_segments) return true;
    const auto digits = [&](size_t index, size_t count) {
        return segments[index].size() == count && is_number(segments[index]);
    };
    constexpr size_t date_segments = 3;
    // "nightly-2024-01-15-x86_64-unknown-linux-gnu" has seven segments: widths 4, 2 and 2 for the
    // date, then the four of the host. Indexing up to 2 is in range because shorter lists have
    // already returned.
    return segments.size() <= most_segments + date_segments && digits(0, 4) && digits(1, 2) && digits(2, 2);
}

// The variable wins over the default below the home folder, and a blank one counts as unset.
std::optional<fs::path> folder_from(const char* variable, const fs::path& home, std::string_view fallback) {
    if (auto set = non_blank(environment_variable(variable))) return fs::path(*set);
    // Joining an empty home with the fallback would give a path relative to the current directory.
    if (home.empty()) return std::nullopt;
    return home / fallback;
}

// Has three outcomes: a hash, nullopt for a file that isn't there, and an error for one that
// exists but can't be read. Callers need the difference, since a missing gate package is
// acceptable in a preview.
Result<std::optional<std::string>> hash_crate_file(const fs::path& path) {
    auto contents = read_file(path);
    if (!contents) {
        if (!path_exists(path)) return std::nullopt;
        return executor_failed("读取 {} 失败: {}", path, contents.error().text);
    }
    return crypto::sha256_hex(*contents);
}

std::string classify_publish_error(std::string_view output) {
    struct Rule {
        std::initializer_list<std::string_view> parts;
        std::string_view advice;
    };
    // The first matching rule wins, so the order matters: output with both "uncommitted" and "403"
    // gets the advice about uncommitted changes. The parts must be in lower case, because they are
    // compared with lowered output.
    static const Rule rules[] = {
        {{"already exists", "is already uploaded"}, "该版本已经在 crates.io 上了（版本号不能复用），先递增版本号"},
        {{"uncommitted", "allow-dirty"}, "工作区有未提交的改动。先提交，再重跑闸门里的 cargo package"},
        {{"does not have the required permissions", "not have permission", "scope"},
         "token 的权限不够：检查它在 crates.io 上是否包含该 crate 与 publish-new / publish-update scope"},
        {{"authentication failed", "401", "403"},
         "token 无效、已吊销或已过期 —— 去 crates.io 重建 token 并在 Tavik 更新凭据"},
        {{"verify your email", "email"}, "crates.io 要求账号邮箱已验证"},
    };
    const auto lowered = ascii_lower(output);
    for (const auto& rule : rules) {
        if (std::ranges::any_of(rule.parts, [&](std::string_view part) { return contains(lowered, part); }))
            return std::string(rule.advice);
    }
    // Empty means no rule matched; callers then print the child's output without advice.
    return {};
}

Result<fs::path> project_folder(const std::string& given) {
    const std::string trimmed(trim(given));
    if (trimmed.empty()) return invalid_input("manifest_dir 不能为空");
    // Tested on the text as given, before canonical touches the file system or folds the leading
    // slashes.
    if (trimmed.starts_with("\\\\") || trimmed.starts_with("//"))
        return invalid_input("manifest_dir 不接受 UNC / 设备路径: {}", trimmed);
    if (!is_absolute_path(trimmed)) return invalid_input("manifest_dir 必须是绝对路径: {}", trimmed);
    std::error_code failed;
    // Resolves links and ".." once, so the configuration scan and all the children work on the
    // same real folder.
    auto project = fs::canonical(trimmed, failed);
    if (failed) return invalid_input("manifest_dir 不存在或不可访问: {} ({})", trimmed, failed.message());
    if (!is_folder(project)) return invalid_input("manifest_dir 不是目录: {}", project);
    if (!is_file(project / "Cargo.toml"))
        return invalid_input("{} 下没有 Cargo.toml（传 crate 或 workspace 的根目录）", project);
    return project;
}

/// The token as stored, once the credential has shown that it may publish this package.
Result<Secret> publishing_token(PublishRun& run) {
    // A missing name and a blank one end in the same refusal.
    const std::string name(trim(run.args.credential_name.value_or("")));
    if (name.empty()) return invalid_input("正式发布必须传 credential_name");
    const auto credential = TRY(run.crates.access.resolve_credential_for_tool(run.call.access, "crates_publish", name));
    auto profile = TRY(vault::parse_cargo_registry_profile(credential.value));
    TRY(vault::validate_cargo_registry_profile(profile));
    const auto& allowed = profile.allowed_crates;
    // Both sides are normalized, so an entry "my_crate" admits the package "my-crate". An empty
    // list sets no limit.
    const auto wanted = normalize_crate_name(run.args.package);
    if (!allowed.empty() && std::ranges::none_of(allowed, [&](const std::string& entry) {
            return normalize_crate_name(entry) == wanted;
        })) {
        return permission_denied(
            "凭据「{}」的 allowed_crates 里没有 {}（有：{}）。要发别的 crate，先在 Tavik 里把它加进名单。", name,
            run.args.package, vault::allowed_crates_text(allowed));
    }
    // Only the token leaves this function; the rest of the profile is dropped here.
    return std::move(profile.token);
}

// Starts rustup and git, which are looked up on the search path and get no token. Cargo goes
// through cargo_request instead, with its full path.
Result<SecretChildOutput> run_found_program(const PublishRun& run, std::string_view name, std::vector<std::string> args,
                                            std::vector<std::string> env_remove, Duration timeout, size_t cap) {
    const auto program = find_program(name, run.crates.search_path);
    if (!program) return executor_failed("启动 {} 失败: 在 PATH 里找不到 {}", name, name);
    return run_secret_child({.program = program->string(),
                             .args = std::move(args),
                             .cwd = run.project,
                             .env_remove = std::move(env_remove),
                             .timeout = timeout,
                             .max_output_bytes = cap},
                            run.call.stop);
}

Result<std::string> active_toolchain_name(const PublishRun& run) {
    // RUSTUP_TOOLCHAIN is removed because rustup ranks it above the project's toolchain file and
    // directory overrides, and the answer should reflect the project.
    const auto output = TRY_OR(
        run_found_program(run, "rustup", {"show", "active-toolchain"}, {"RUSTUP_TOOLCHAIN"}, 60s, child_output_cap),
        executor_failed("{}（crates_publish 需要 rustup 管理的工具链，用来确认 cargo 的真实位置）", error.message()));
    if (output.exit_code != 0) {
        return executor_failed("rustup 解析工具链失败：{}", excerpt(run, combine_child_output(output), 500));
    }
    // Takes the first word of the first line that has one: "stable-x86_64-unknown-linux-gnu
    // (default)" gives "stable-x86_64-unknown-linux-gnu".
    for (const auto line : split_lines(output.out)) {
        if (const auto words = split_whitespace(line); !words.empty()) return std::string(words.front());
    }
    return executor_failed("rustup 没有输出活跃工具链");
}

Result<CargoToolchain> resolve_toolchain(const PublishRun& run) {
    const auto name = TRY(active_toolchain_name(run));
    // Must come before the name is joined into a path below.
    if (!is_official_toolchain(name)) {
        return permission_denied(
            "该目录的活跃工具链不是 rustup 官方渠道（{}）。自定义 / path 工具链会让任意程序冒充 cargo 拿到发布 "
            "token，已拒绝。检查 rust-toolchain.toml 或 rustup override。",
            excerpt(run, name, 200));
    }
    const auto rustup_home = folder_from("RUSTUP_HOME", run.crates.home, ".rustup");
    if (!rustup_home) return executor_failed("找不到用户主目录，无法定位 rustup");
    const auto folder = *rustup_home / "toolchains" / name;
    std::error_code unreadable;
    // Looks at the entry itself without following it. `rustup toolchain link` creates a link here,
    // and one named "stable" would pass the name check; a link whose target is gone still exists
    // for this call and is refused as a link.
    const auto status = fs::symlink_status(folder, unreadable);
    if (unreadable || !fs::exists(status)) {
        return executor_failed("工具链 {} 未安装（{} 不存在）。先 rustup toolchain install {}", name, folder, name);
    }
    if (fs::is_symlink(status)) return permission_denied("工具链目录 {} 是链接而非真实安装，已拒绝", folder);
    CargoToolchain toolchain{name, folder / "bin" / "cargo", folder / "bin" / "rustc"};
    if (!is_file(toolchain.cargo)) return executor_failed("找不到 {}", toolchain.cargo);
    return toolchain;
}

/// What every cargo child is told, and the inherited variables that could hand it another token or a wrapper.
std::pair<EnvironmentPairs, std::vector<std::string>> cargo_child_env(const PublishRun& run) {
    // Pins cargo and the compiler to the toolchain just resolved. Colour is off because the output
    // is matched as plain text; escape codes after "Uploaded" would hide the success line from
    // upload.
    EnvironmentPairs env{{"RUSTUP_TOOLCHAIN", run.toolchain.name},
                         {"RUSTC", run.toolchain.rustc.string()},
                         {"CARGO_TERM_COLOR", "never"},
                         {"CARGO_TERM_PROGRESS_WHEN", "never"}};
    const auto decision = run.crates.proxy.child_decision(run.crates.services.crates_io);
    if (decision.kind == net::ChildProxyDecision::Kind::Proxy) env.emplace_back("CARGO_HTTP_PROXY", decision.proxy_url);
    std::ranges::copy(decision.environment(), std::back_inserter(env));

    // These names are dropped from what the child inherits. upload then supplies its own values
    // for the token and for both credential provider settings.
    std::vector<std::string> removed{"RUSTC_WRAPPER",
                                     "RUSTC_WORKSPACE_WRAPPER",
                                     "CARGO_BUILD_RUSTC",
                                     "CARGO_BUILD_RUSTC_WRAPPER",
                                     "CARGO_BUILD_RUSTC_WORKSPACE_WRAPPER",
                                     "CARGO_REGISTRY_TOKEN",
                                     "CARGO_REGISTRY_CREDENTIAL_PROVIDER",
                                     "CARGO_REGISTRY_GLOBAL_CREDENTIAL_PROVIDERS"};
    // The block ends with a null pointer.
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view name = std::string_view(*entry).substr(0, std::string_view(*entry).find('='));
        // Registry names are free text, so their token variables can't be listed in advance.
        // CARGO_REGISTRIES_MY_REG_TOKEN is one such match.
        if (name.starts_with("CARGO_REGISTRIES_") && name.ends_with("_TOKEN")) removed.emplace_back(name);
    }
    return {std::move(env), std::move(removed)};
}

// Builds the request without starting it, so that upload can add the token before the child runs.
// Every cargo child gets its environment here, which keeps packaging and uploading under the same
// settings.
SecretChildRequest cargo_request(const PublishRun& run, std::vector<std::string> args, Duration timeout) {
    auto [env, removed] = cargo_child_env(run);
    return {.program = run.toolchain.cargo.string(),
            .args = std::move(args),
            .cwd = run.project,
            .env = std::move(env),
            .env_remove = std::move(removed),
            .timeout = timeout,
            .max_output_bytes = child_output_cap};
}

// For the cargo commands that need no token.
Result<SecretChildOutput> run_cargo_step(const PublishRun& run, std::vector<std::string> args, Duration timeout,
                                         size_t cap = child_output_cap) {
    auto request = cargo_request(run, std::move(args), timeout);
    request.max_output_bytes = cap;
    return run_secret_child(request, run.call.stop);
}

std::string crate_file_name(const PublishRun& run) {
    return fmt::format("{}-{}.crate", run.args.package, run.args.version);
}

// Writes each string as JSON, with quotes and escapes, and skips entries that aren't strings. An
// empty array gives "[]".
std::string quoted_list(const Json& texts) {
    std::vector<std::string> quoted;
    for (const auto& text : elements(texts)) {
        if (const auto value = as_string(text)) quoted.push_back(dump_json(*value));
    }
    return "[" + join(quoted, ", ") + "]";
}

/// Checks the package against what cargo reads from the manifest, and returns where the gate left its artefact.
Result<fs::path> gate_artefact(const PublishRun& run) {
    // The metadata of a large workspace runs to megabytes, and a cut one is no JSON: it is read whole.
    const auto output = TRY(run_cargo_step(run, {"metadata", "--no-deps", "--format-version", "1"}, 120s,
                                           std::numeric_limits<size_t>::max()));
    // Quotes stderr alone, since stdout is reserved for the JSON.
    if (output.exit_code != 0) return executor_failed("cargo metadata 失败：{}", excerpt(run, output.err, 800));
    const auto metadata =
        TRY_OR(parse_json(output.out), executor_failed("cargo metadata 输出不是 JSON: {}", error.text));
    const auto& packages = member(metadata, "packages");
    if (!packages.is_array()) return executor_failed("cargo metadata 输出里没有 packages");

    const auto& wanted = run.args.package;
    // An exact comparison: the package must be spelt as in Cargo.toml, with no folding of case or
    // underscores.
    const auto found =
        std::ranges::find_if(packages, [&](const Json& entry) { return string_at(entry, "name") == wanted; });
    if (found == packages.end()) {
        std::vector<std::string> names;
        for (const auto& entry : packages) {
            if (auto name = string_at(entry, "name")) names.push_back(std::move(*name));
        }
        return invalid_input("该目录的 workspace 里没有包 {}（有：{}）", wanted, join(names, ", "));
    }
    // A missing version becomes empty text, which can't equal the requested one because
    // publish_crate has already required valid semver.
    const auto declared = string_at(*found, "version").value_or("");
    if (declared != run.args.version) {
        return invalid_input("版本对不上，已拒绝：你确认的是 {} {}，Cargo.toml 里实际是 {}。先核对版本号是否已经改好。",
                             wanted, run.args.version, declared);
    }
    // cargo metadata gives null for a package without limits, an empty array for publish = false,
    // and otherwise the list of permitted registries. Null therefore skips both refusals.
    if (const auto& publish = member(*found, "publish"); publish.is_array()) {
        if (publish.empty()) return invalid_input("{} 在 Cargo.toml 里设了 publish = false，不允许发布", wanted);
        if (!is_one_of(std::string(registry_name), strings_at(*found, "publish"))) {
            return invalid_input("{} 的 publish 白名单是 {}，不含 {}", wanted, quoted_list(publish), registry_name);
        }
    }
    // Asks cargo for the folder because a workspace, a setting or a variable can move it away from
    // the project's own "target".
    const auto target = string_at(metadata, "target_directory");
    if (!target) return executor_failed("cargo metadata 输出里没有 target_directory");
    return fs::path(*target) / "package" / crate_file_name(run);
}

// Gives the branch name, or "HEAD" for a detached checkout. Neither a missing git nor a failing
// one is an error.
std::string head_label(const PublishRun& run) {
    const auto output = run_found_program(run, "git", {"rev-parse", "--abbrev-ref", "HEAD"}, {}, 30s, 4096);
    if (output && output->exit_code == 0) return std::string(trim(output->out));
    return std::string(no_head_label);
}

struct PackagedCrate {
    // Lies in the temporary folder that publish_crate holds, and upload hashes it a second time.
    fs::path artefact;
    std::string hash;
    // Empty when the gate has left no package, which only a preview gets past.
    std::optional<std::string> gate_hash;
    std::string head;

    // An empty optional never equals a string, so a missing gate package counts as a mismatch.
    bool matches_gate() const { return gate_hash == hash; }
};

/// Packages the crate again, without compiling, into a folder that nobody else can guess or enter.
Result<PackagedCrate> package_privately(const PublishRun& run, const fs::path& folder,
                                        std::optional<std::string> gate_hash, std::string head) {
    // The separate target folder keeps this run from overwriting the gate's package. The hash
    // comparison relies on cargo producing identical bytes from unchanged sources.
    const auto output = TRY(
        run_cargo_step(run, {"package", "--no-verify", "-p", run.args.package, "--target-dir", folder.string()}, 300s));
    if (output.exit_code != 0) {
        const auto combined = combine_child_output(output);
        const auto advice = classify_publish_error(combined);
        return executor_failed("cargo package 失败{}：\n{}", advice.empty() ? "" : fmt::format("（{}）", advice),
                               excerpt(run, combined, 2000));
    }
    auto artefact = folder / "package" / crate_file_name(run);
    // A zero exit code alone isn't enough: the file must also be where cargo puts it, such as
    // package/foo-0.1.3.crate below the folder.
    const auto hash = TRY(hash_crate_file(artefact));
    if (!hash) return executor_failed("cargo package 成功了却没找到 {}", artefact);
    return PackagedCrate{std::move(artefact), *hash, std::move(gate_hash), std::move(head)};
}

// Contains the command but no token, because the token travels in the environment and not among
// the arguments.
std::string audit_line(const PublishRun& run, const PackagedCrate& packaged, std::string_view arguments) {
    return fmt::format("{} {} (cwd={}, toolchain={}, HEAD={}, crate sha256={})", run.toolchain.cargo, arguments,
                       run.project, run.toolchain.name, packaged.head, packaged.hash);
}

Result<ToolOutput> dry_run_report(const PublishRun& run, const PackagedCrate& packaged, const fs::path& folder) {
    // A listing that exits with an error is noted in the report, while one that can't be run at
    // all ends the preview.
    const auto listing =
        TRY(run_cargo_step(run, {"package", "--list", "-p", run.args.package, "--target-dir", folder.string()}, 120s));
    const auto files = listing.exit_code == 0 ? std::string(trim(listing.out))
                                              : fmt::format("（列文件失败：{}）", excerpt(run, listing.err, 300));
    // Tells apart no gate package, an equal one and a different one. A mismatch is only a warning
    // here, whereas upload refuses it.
    const auto gate_line =
        !packaged.gate_hash
            ? "⚠️ 还没有闸门产物：真发布前必须先跑 `cargo package`（带编译验证）"
        : packaged.matches_gate()
            ? std::string("✓ 与闸门验证过的包一致")
            : fmt::format(
                  "⚠️ 与闸门产物不一致（闸门 {}…）：验证之后源码有改动，真发布会被拒绝，"
                  "需重跑 `cargo package`",
                  first_chars(*packaged.gate_hash, 12));
    return ToolOutput{
        .text = fmt::format("预检通过（未上传、未使用凭据）：{} v{} → {}\n工具链 {} · HEAD {}\n包 sha256 {}\n{}\n\n"
                            "打包文件清单：\n{}",
                            run.args.package, run.args.version, registry_name, run.toolchain.name, packaged.head,
                            packaged.hash, gate_line, files),
        .summary =
            audit_line(run, packaged,
                       fmt::format("package --no-verify -p {} --target-dir <临时目录> (dry_run)", run.args.package)),
    };
}

Result<ToolOutput> upload(const PublishRun& run, const PackagedCrate& packaged, const fs::path& folder, Secret token) {
    // Comes before the token is put into any request, so a changed package never gets near the
    // registry.
    if (!packaged.matches_gate()) {
        return invalid_input(
            "Tavik 打出的包与闸门验证过的包不一致，已拒绝上传。\n闸门产物 sha256 {}\n本次打包 sha256 {}\n"
            "说明验证之后源码或 Cargo.lock 又变了。重跑 `cargo package -p {}` 再发布。",
            packaged.gate_hash.value_or(""), packaged.hash, run.args.package);
    }
    // --no-verify skips the build, so no dependency's build script runs while the token is in the
    // environment. The folder is the one used for packaging, so cargo writes its package over
    // packaged.artefact.
    std::vector<std::string> args{"publish", "--no-verify",    "--registry",   std::string(registry_name),
                                  "-p",      run.args.package, "--target-dir", folder.string()};
    auto request = cargo_request(run, args, 600s);
    // cargo:token is cargo's built-in provider that takes the token from the environment or its
    // own files. Setting it here overrides credential helpers named in the user's configuration.
    request.env.emplace_back("CARGO_REGISTRY_GLOBAL_CREDENTIAL_PROVIDERS", "cargo:token");
    request.env.emplace_back("CARGO_REGISTRY_CREDENTIAL_PROVIDER", "cargo:token");
    request.secret_env.emplace_back("CARGO_REGISTRY_TOKEN", std::string(token.expose()));
    // The request now carries the copy that the child needs, so this one is dropped before the
    // wait of up to ten minutes.
    token = Secret();
    const auto output = TRY(run_secret_child(request, run.call.stop));

    const auto combined = combine_child_output(output);
    // Needs both a zero exit code and a line such as "Uploaded foo v0.1.3"; either one alone is
    // reported as a failure.
    const bool uploaded =
        output.exit_code == 0 && contains(combined, fmt::format("Uploaded {} v{}", run.args.package, run.args.version));
    if (!uploaded) {
        const auto advice = classify_publish_error(combined);
        return executor_failed("发布失败（退出码 {}）{}：\n{}",
                               output.exit_code ? std::to_string(*output.exit_code) : "?",
                               advice.empty() ? "" : "—— " + advice, excerpt(run, combined, 3000));
    }

    // Cargo packs the sources again while publishing, so a different hash shows that they changed
    // after the comparison above. The version is already out by then, so this adds a warning
    // instead of failing.
    const auto rehashed = TRY(hash_crate_file(packaged.artefact));
    const auto warning =
        rehashed == packaged.hash
            ? std::string()
            : fmt::format(
                  "\n⚠️ 上传时 cargo 重新打出的包哈希变了（{}），说明发布过程中源码被改动 —— 请核对 crates.io 上的内容",
                  rehashed.value_or("读取失败"));
    return ToolOutput{
        .text = fmt::format(
            "✓ 已发布 {} v{} → {}\n包 sha256 {}（与闸门验证过的一致）· HEAD {}\ncrates.io：{}/crates/{}/{}\n"
            "{} 通常 5–20 分钟构建完，用 crates_info(name, version) 核对。\n"
            "⚠️ 版本已不可撤回（只能 yank，不能删除或覆盖）。{}\n\n{}",
            run.args.package, run.args.version, registry_name, packaged.hash, packaged.head,
            run.crates.services.crates_io, run.args.package, run.args.version, docs_service_name, warning,
            excerpt(run, combined, 1500)),
        .credential_names = {std::string(trim(run.args.credential_name.value_or("")))},
        .summary = audit_line(run, packaged, join(args, " ")),
    };
}

// Cheap argument checks come first, and the token is fetched before the flag is claimed, so a
// refused credential never blocks another run.
Result<ToolOutput> publish_crate(CrateTools& crates, ExecContext& call, const CratePublishArgs& args) {
    if (!vault::is_valid_crate_name(args.package)) return invalid_input("非法包名: {}", args.package);
    if (!is_valid_semver(args.version)) return invalid_input("version 不是合法的 semver（如 0.1.3）: {}", args.version);
    auto project = TRY(project_folder(args.manifest_dir));
    PublishRun run{crates, call, args, std::move(project), {}};
    const bool dry_run = args.dry_run == true;
    // Stays empty in a preview; the dereference at the end is reached only when it was filled.
    std::optional<Secret> token;
    if (!dry_run) token = TRY(publishing_token(run));

    // test_and_set returns the previous value, so true means another run holds the flag. Returning
    // before the guard exists keeps this call from clearing that run's flag.
    if (crates.publishing.test_and_set()) return executor_failed("已有一个 crate 发布在进行中，等它结束再试");
    const ScopeExit release([&crates] { crates.publishing.clear(); });

    run.toolchain = TRY(resolve_toolchain(run));
    // Has to precede the first cargo command, which would already obey the configuration being
    // checked.
    TRY(scan_project_cargo_config(run.project, folder_from("CARGO_HOME", crates.home, ".cargo")));
    const auto gate_path = TRY(gate_artefact(run));
    auto head = head_label(run);
    // Read before packaging, so the gate's hash is fixed before anything new is built.
    auto gate_hash = TRY(hash_crate_file(gate_path));
    if (!gate_hash && !dry_run) {
        return invalid_input(
            "没找到发版闸门的打包产物 {}。\n先在不带 token 的阶段跑 `cargo package -p {}`（带编译验证），再调用本工具。"
            "Tavik 上传时跳过编译（防依赖的 build.rs 读到 token），编译验证只能靠这一步。",
            gate_path, args.package);
    }

    // Must stay alive until upload returns, because the package is read there again.
    const auto folder = TRY_OR(TempFolder::create("tavik-crates"),
                               executor_failed("创建临时打包目录 {} 失败: {}", fs::temp_directory_path(), error.text));
    const auto packaged = TRY(package_privately(run, folder.path(), std::move(gate_hash), std::move(head)));
    if (dry_run) return dry_run_report(run, packaged, folder.path());
    return upload(run, packaged, folder.path(), std::move(*token));
}

}  // namespace

Builtin crates_publish(CrateTools& crates) {
    // The same schema is shown to callers and enforced by with_declared_args. A misspelt "dryrun"
    // is therefore refused instead of falling back to the default, which is a real upload.
    auto schema = closed_object_schema(
        {
            {"manifest_dir", property("string", "crate 或 workspace 根目录的绝对路径（含 Cargo.toml）")},
            {"package", property("string", "要发布的包名（对应 cargo 的 -p）")},
            {"version", property("string", "确认要发布的版本号，必须与 Cargo.toml 实际版本一致，如 0.1.3")},
            {"credential_name", property("string", "cargo_registry 凭据名。dry_run=true 时可省（预检不使用凭据）")},
            {"dry_run", property("boolean",
                                 "true = 只预检（工具链 / 配置 / 版本 / 包哈希 / 文件清单），"
                                 "不上传。默认 false")},
        },
        {"manifest_dir", "package", "version"});
    return {
        .name = "crates_publish",
        .description =
            "把 Rust crate 发布到 crates.io —— 替代本地 `cargo publish`（本机不存明文 token，直接跑会失败）。"
            "🔴 发布不可撤回：版本发出去不能删除、不能覆盖，只能 yank。仅在用户明确要求发布时调用。\n"
            "流程：①先在不带 token 的阶段跑发版闸门，至少包含 `cargo package -p <crate>`（带编译验证）；"
            "②可选 dry_run=true 预检（不上传、不用凭据）；③正式发布。\n"
            "Tavik 上传时跳过编译（防依赖的 build.rs 读到 token），并核对本次打出的包与闸门验证过的包sha256 "
            "一致，不一致直接拒绝。version 必须等于 Cargo.toml 里的版本（防发错版本）。凭据若设了 allowed_crates "
            "名单，crate 必须在名单里。",
        .input_schema = schema,
        .destructive = true,
        .requires_confirm = true,
        .summary = gate::summaries::crates_publish,
        .group = gate::tool_groups::crates,
        .credential_kind = vault::CredentialKind::CargoRegistry,
        .run = with_declared_args(crates, schema, publish_crate),
    };
}

// The tools keep a reference to crates, so it must outlive them.
std::vector<Builtin> crate_tools(CrateTools& crates) {
    return {crates_info(crates), crates_publish(crates)};
}

}  // namespace tavik::tools
