#pragma once

#include <set>
#include <thread>

#include "proof/echo_servers.h"
#include "support/driver.h"
#include "support/http_server.h"
#include "support/mcp_client.h"

// The whole program, each of whose tools is called in turn: what the tests of this folder share.
namespace tavik::test {

/// A secret whose every masked form differs from the others.
inline const std::string marked_secret = "Pr0be\"mark x/+=~leak-7";
/// The portal login of the Maven credential, whose Basic form is a secret too.
inline const std::string marked_user = "probe-user";
/// A public address: tools that refuse loopback reach the service as the proxy.
inline constexpr std::string_view public_url = "http://93.184.216.34/probe";

/// One tool as `tools/list` describes it, with what the gate says of it.
struct SweptTool {
    std::string name;
    Json input_schema;
    std::optional<std::string> credential_kind;
    std::string tier;

    /// The names of its arguments that name a credential.
    std::vector<std::string> credential_arguments() const;
};

struct ToolCall {
    std::string tool;
    /// What sets the call apart from the tool's others, for the messages.
    std::string variant;
    Json args;
    /// Sent in the place of `args` where serialising them here would itself overflow the stack.
    std::optional<std::string> raw_args = {};
};

/// What a sweep brought back.
struct Sweep {
    std::map<std::string, std::string> answers;
    /// Calls that brought no answer in time, or none at all.
    std::vector<std::string> failures;
    /// Tools none of whose calls reached the service or started a program.
    std::set<std::string> reaching_nothing;
};

/// A program whose outside services, proxy included, are one server that answers every request with all that it
/// received. Children that the program starts are recorded with their arguments before they run.
class SweptProgram {
public:
    SweptProgram();

    void approve_every_prompt() const { driver->approve_every_prompt(); }

    /// Every tool of the registry.
    std::vector<SweptTool> tools() const;
    /// One credential of each kind that some tool takes, named after its kind, each holding the marked secret.
    void store_marked_credentials() const;
    /// The kinds that `store_marked_credentials` stored.
    static std::vector<std::string> stored_kinds();
    /// What a credential of that kind holds.
    std::string credential_value(std::string_view kind) const;

    /// Mail accounts on the echoing servers that sign in with the marked secret: one by its code, one by an OAuth
    /// token that is still good, and one whose token must first be renewed at the token endpoint, which refuses with
    /// all that it received. Starts the program again.
    void add_mail_accounts();
    /// What the OAuth credentials hold.
    static std::string oauth_value(bool fresh);
    /// Their addresses and ids.
    std::vector<std::pair<std::string, std::string>> mail_accounts() const;
    /// Connections to the echoing HTTP service and the mail and MQTT servers, and runs of children.
    size_t reached() const;

    /// Lists of objects often stand in the place of single arguments: a call may give one or the other.
    enum class Arguments { Required, All, AllButLists };
    /// Arguments that the tool's schema describes, with `credential` in each argument that names one.
    Json plausible_arguments(const SweptTool& tool, const std::optional<std::string>& credential,
                             Arguments which = Arguments::Required) const;

    /// Adds the answer's text to the sweep. A call that hangs runs into the client's time limit.
    void make(const ToolCall& call, Sweep& sweep) const;
    /// Many calls at a time: tools that retry a failing service take their time, such as a wait for a run.
    Sweep make_at_once(std::vector<ToolCall> calls, size_t at_a_time = 96) const;

    /// The status of the echo from now on, and whether the connection breaks off halfway through it.
    void answer_with(int status, bool cut = false) {
        status_ = status;
        cut_ = cut;
    }
    /// The arguments of every child so far, one run a line.
    std::string children() const;
    /// The command line of every process below the program that was seen while it ran, one a line. It looks every
    /// few milliseconds.
    std::string seen_command_lines() const;

    HttpServer service;
    TestCa ca;
    EchoServers echoes{ca};
    TempHome home;
    std::unique_ptr<Driver> driver;
    std::unique_ptr<McpClient> client;

private:
    void register_working_copy() const;
    void start();

    void watch_processes(std::stop_token stop);

    std::atomic<int> status_ = 200;
    std::atomic<bool> cut_ = false;
    mutable std::mutex sweeping_;
    std::atomic<pid_t> program_pid_ = 0;
    mutable std::mutex watching_;
    std::set<std::string> command_lines_;
    std::jthread watcher_{[this](std::stop_token stop) { watch_processes(stop); }};
};

}  // namespace tavik::test
