#pragma once

#include "forges/api_path.h"
#include "forges/hosting/platform.h"
#include "forges/hosting/tools.h"
#include "forges/members.h"
#include "forges/owner_repo.h"
#include "forges/paging.h"

namespace tavik::forges::hosting {

using gate::Builtin;
using gate::ToolOutput;

inline constexpr size_t short_excerpt_chars = 200;
inline constexpr size_t short_sha_chars = 8;

struct PageArgs {
    std::optional<uint32_t> per_page;
    std::optional<uint32_t> page;

    Paging paging() const { return Paging::of(per_page, page, 30); }
};

struct ListRefArgs : RepoArgs, PageArgs {};
TAVIK_RECORD(ListRefArgs, credential_name, repo, per_page, page)

class Connection : public RestClient {
public:
    Connection(RestClient client, Platform platform) : RestClient(std::move(client)), platform_(platform) {}

    /// These tell an exhausted rate limit from other refusals.
    Result<Json> get_object(const std::string& path);
    Result<Page> get_page(const std::string& path);
    /// The answer of a tool that read `path`.
    ToolOutput read_answer(std::string_view path, std::string text) const;
    /// Reads one page and words it.
    Result<ToolOutput> list(const std::string& path, const Paging& paging, const Listing& listing);

    /// What the forge carried out never fails for its answer: one that isn't JSON is null.
    Result<Json> write(std::string method, std::string path, Json body);
    /// For a tool that needs the answer. A request that goes with headers of its own gives them.
    Result<Json> post(std::string path, Json body, std::optional<net::Headers> headers = std::nullopt);
    /// Deletes a repository or a release, and answers with `done`.
    Result<ToolOutput> remove(const std::string& path, std::string done);

private:
    Result<net::HttpResponse> read(const std::string& path, std::string_view rate_advice);
    /// With Gitee's token parameter, masked.
    std::string path_as_sent(std::string_view path) const;

    Platform platform_;
};

/// One call, once its platform is known.
struct Forge {
    const Forges& forges;
    gate::ExecContext& call;
    Platform platform;

    std::string_view label() const { return label_of(platform); }
    bool is_github() const { return platform == Platform::GitHub; }
    bool is_gitee() const { return platform == Platform::Gitee; }
    Dialect dialect() const;

    /// Counts as a use of the credential, so a tool checks its other arguments first.
    Result<Connection> connect(const std::string& credential_name) const { return connect(credential_name, dialect()); }
    Result<Connection> connect(const std::string& credential_name, Dialect dialect) const;
};

template <class Args>
using Work = Result<ToolOutput> (*)(const Forge& forge, const Args& args);

template <class Args>
gate::RunTool on_platform(const Hosting& frame, Platform platform, Work<Args> work) {
    return [&frame, platform, work](gate::ExecContext& call, const Json& args) -> Result<ToolOutput> {
        const auto decoded = TRY(gate::read_args<Args>(call, args));
        return work({frame.forges, call, platform}, decoded);
    };
}

template <class Args>
gate::RunTool on_any_platform(const Hosting& frame, Work<Args> work) {
    return [&frame, work](gate::ExecContext& call, const Json& args) -> Result<ToolOutput> {
        return on_platform(frame, TRY(multi_platform_of(frame.credentials, call, args)), work)(call, args);
    };
}

/// The `prepare` of a tool on any forge: a call whose credential doesn't exist, or names another forge than its
/// `platform`, can't run whatever the person answers, so it is refused before anyone is asked.
inline std::function<Status(gate::ExecContext&, Json&)> platform_check(const Hosting& frame) {
    return [&frame](gate::ExecContext& call, Json& args) -> Status {
        TRY(multi_platform_of(frame.credentials, call, args));
        return {};
    };
}

/// A whole list tool: one page of what is `below` the repository.
Result<ToolOutput> list_below_repo(const Forge& forge, const ListRefArgs& args, std::string_view below,
                                   std::initializer_list<QueryParam> filters, const Listing& listing);

/// A number or an id, which some forges write as a string; "?" when it is neither.
std::string json_field_text(const Json& object, std::string_view key);
std::string html_url_or_unknown(const Json& object);

}  // namespace tavik::forges::hosting
