/*
 * Runs git as a child process and turns the way it ended into a `Result`. `run_git` joins the
 * fixed environment with the caller's and takes its time limit from the subcommand. A non-zero
 * exit code is still a value there; `require_git_success` makes it an error, and the checked and
 * local variants chain the two.
 */
#include "git/runner.h"

#include "base/text.h"

namespace tavik::git {
namespace {

constexpr std::chrono::seconds network_timeout{1800};
constexpr std::chrono::seconds local_timeout{30};

GitEnv fixed_environment() {
    return {{"GIT_ALLOW_PROTOCOL", "https:ssh"},
            {"GIT_PROTOCOL_FROM_USER", "0"},
            {"GIT_TERMINAL_PROMPT", "0"},
            // Empty rather than unset: that also overrides core.askPass and SSH_ASKPASS.
            {"GIT_ASKPASS", ""},
            {"SSH_ASKPASS_REQUIRE", "never"},
            // Hints and fallbacks read git's messages.
            {"LC_ALL", "C"}};
}

std::string_view subcommand_of(const GitArgs& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (!args[i].starts_with('-')) return args[i];
        // The value after -C or -c is skipped as well. In "-C /w push", "/w" would otherwise pass
        // for the subcommand, and the push would get 30 seconds instead of 1800.
        if (args[i] == "-C" || args[i] == "-c") ++i;
    }
    return {};
}

}  // namespace

std::chrono::seconds git_timeout(const GitArgs& args) {
    const bool remote = is_one_of(subcommand_of(args), {"push", "fetch", "pull", "clone", "ls-remote"});
    return remote ? network_timeout : local_timeout;
}

Result<GitOutput> run_git(const GitSite& site, const GitArgs& args, const GitEnv& env) {
    ProcessSpec spec{.program = "git", .args = args, .env = fixed_environment()};
    // -C must stand before the subcommand. It goes only into the copy in `spec`, so messages show
    // the caller's arguments and name the directory separately.
    if (site.cwd) spec.args.insert(spec.args.begin(), {"-C", *site.cwd});
    spec.env.insert(spec.env.end(), env.begin(), env.end());

    const auto timeout = git_timeout(args);
    const auto run = run_process(spec, {.timeout = timeout, .stop = site.stop});
    if (run) return GitOutput{to_utf8_lossy(run->out), to_utf8_lossy(run->err), run->status.shell_code()};

    // An error here means that git gave no exit code, so cancellation and timeout are told apart
    // before a failed start is assumed.
    if (run.error().kind == ProcessError::Kind::Stopped) return cancelled();
    if (run.error().kind == ProcessError::Kind::TimedOut) {
        return executor_failed("git 命令超时（{} 秒，进程已终止）: {}git {}", timeout.count(),
                               site.cwd ? fmt::format("[{}] ", *site.cwd) : "", join(args, " "));
    }
    return executor_failed("git 命令执行失败（PATH 中是否有 git？）: {}", run.error().text);
}

Result<std::string> require_git_success(const GitArgs& args, GitOutput output) {
    if (output.code == 0) return std::move(output.out);
    // The arguments are written into the message, as on a timeout, so a secret belongs in the
    // environment and not among them.
    return executor_failed("git {} 退出码 {}:\nstderr: {}\nstdout: {}", join(args, " "), output.code, trim(output.err),
                           trim(output.out));
}

Result<std::string> run_git_checked(const GitSite& site, const GitArgs& args, const GitEnv& env) {
    return require_git_success(args, TRY(run_git(site, args, env)));
}

Result<std::string> run_git_local(const GitSite& site, const GitArgs& args) {
    return run_git_checked(site, args, {});
}

}  // namespace tavik::git
