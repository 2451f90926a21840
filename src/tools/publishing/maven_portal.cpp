/*
 * Looks up, publishes and drops deployments on the Maven Central Portal, and checks whether an
 * artifact has reached a repository. The deployment tools load the stored credential and share one
 * status lookup; publishing and dropping then send a second request that changes the deployment.
 * Requests go through send, which passes on the call's stop signal and keeps a reply whose status
 * arrived. The artifact check uses no credential and sends one HEAD request. At the end the tools
 * are joined with the two settings.xml tools into one list.
 */
#include "base/encoding.h"
#include "base/text.h"
#include "gate/schema.h"
#include "tools/publishing/maven_builtins.h"
#include "tools/publishing/maven_credential.h"

namespace tavik::tools {
namespace {

using namespace gate;

constexpr std::string_view user_agent = "tavik-mcp";
// A status lookup gets 60 seconds, a publish or drop twice that, and the artifact probe half.
constexpr Duration status_timeout = 60s;
constexpr Duration change_timeout = 120s;
constexpr Duration probe_timeout = 30s;
// This limit and the next go to call.quote, so that a long error page or error list doesn't fill
// the answer.
constexpr size_t quoted_body_chars = 300;
constexpr size_t quoted_errors_chars = 800;
// Measured with size(), so in bytes: a part of 200 passes and one of 201 is refused.
constexpr size_t longest_gav_part = 200;

// Serves both the status and the drop tool, which take the same two arguments.
struct StatusArgs {
    std::string credential_name;
    std::string deployment_id;
};
TAVIK_RECORD(StatusArgs, credential_name, deployment_id)

struct PublishArgs {
    std::string credential_name;
    std::string deployment_id;
    // What the caller believes is being published; it is compared with what the Portal reports
    // before the publish request goes out.
    std::string confirm_gav;
};
TAVIK_RECORD(PublishArgs, credential_name, deployment_id, confirm_gav)

struct ExistsArgs {
    std::string group_id;
    std::string artifact_id;
    std::string version;
    // Blank or left out means the configured Maven repository.
    std::optional<std::string> registry_base_url;
};
TAVIK_RECORD(ExistsArgs, group_id, artifact_id, version, registry_base_url)

struct PortalDeploymentStatus {
    // The Portal's own word, or UNKNOWN when the reply has no deploymentState.
    std::string state;
    std::vector<std::string> gavs;
    // The whole reply, kept because the status tool also reads the name and the errors from it.
    Json body;
};

// An unlisted state gives an empty hint, so callers can append the result without testing it.
std::string_view deployment_state_hint(std::string_view state) {
    if (state == "PENDING" || state == "VALIDATING") return "（校验中，稍后再查）";
    if (state == "VALIDATED") return "（校验通过，等待发布 —— 用 maven_deployment_publish）";
    if (state == "PUBLISHING") return "（正在发往 Central）";
    if (state == "PUBLISHED") return "（已发布，不可撤回）";
    if (state == "FAILED") return "（校验失败，修复后重新上传；旧部署可用 maven_deployment_drop 丢弃）";
    return "";
}

std::vector<std::string> purls_to_gavs(const Json& purls) {
    std::vector<std::string> gavs;
    for (const auto& element : elements(purls)) {
        const auto text = as_string(element);
        if (!text) continue;
        auto rest = strip_prefix(*text, "pkg:maven/");
        if (!rest) continue;
        // Without a ? or # the search gives npos, and substr then keeps the whole rest.
        const auto coordinates = rest->substr(0, rest->find_first_of("?#"));
        const auto at = rsplit_once(coordinates, "@");
        if (!at) continue;
        const auto path = split_once(at->first, "/");
        if (!path) continue;
        const auto& [group, artifact] = *path;
        if (group.empty() || artifact.empty() || at->second.empty()) continue;
        gavs.push_back(fmt::format("{}:{}:{}", group, artifact, at->second));
    }
    return gavs;
}

// A part can become a step in the repository URL, where . and .. would mean another folder, so
// both are refused although dots are allowed.
bool is_gav_part(std::string_view part, std::string_view extra_chars) {
    return part.size() <= longest_gav_part && part != "." && part != ".." && made_of_alnum(part, extra_chars);
}

// Also refuses an empty piece between dots: artifact_exists turns the group's dots into slashes,
// so org..acme would give a path with an empty folder name.
bool is_group_or_artifact(std::string_view part) {
    return is_gav_part(part, ".-_") && std::ranges::none_of(split(part, "."), &std::string_view::empty);
}

/// The coordinate with each part trimmed.
Result<std::string> parse_gav(const std::string& text) {
    // There must be exactly three parts, so a:b:1:2 is refused and its last two parts are not
    // taken together as a version.
    const auto parts = split(trim(text), ":");
    if (parts.size() != 3) {
        return invalid_input("坐标必须是 groupId:artifactId:version 三段（如 org.acme:acme-widgets:1.0.0），收到: {}",
                             text);
    }
    // Trimming lets the rebuilt text match the Portal's coordinates exactly: "org.acme :
    // acme-widgets : 1.0.0" becomes org.acme:acme-widgets:1.0.0.
    const auto group = trim(parts[0]);
    const auto artifact = trim(parts[1]);
    const auto version = trim(parts[2]);
    // A version may hold a plus sign, as in 1.0.0+2; a group or artifact may not.
    if (!is_group_or_artifact(group) || !is_group_or_artifact(artifact) || !is_gav_part(version, "+.-_")) {
        return invalid_input("坐标含非法字符或空段: {}", text);
    }
    return fmt::format("{}:{}:{}", group, artifact, version);
}

// Makes the id fit into one segment of a URL path, where a slash inside it must not start a new
// segment. Dots are left unencoded, so . and .. have to be refused first.
Result<std::string> deployment_path_segment(const std::string& id) {
    if (names_no_file(id)) {
        return invalid_input("deployment_id 不能为空，也不能是 . 或 ..（收到「{}」）", id);
    }
    return percent_encode(id, "-._~");
}

// The bearer value leaves its Secret here because headers need plain strings. The artifact probe
// builds its own headers without it.
net::Headers portal_headers(const vault::MavenProfile& profile) {
    return {{"Authorization", std::string(vault::portal_bearer_header(profile).expose())},
            {"User-Agent", std::string(user_agent)}};
}

// Check body_failure before reading anything from the response body.
struct PortalReply {
    net::HttpResponse response;
    /// Why the body could not be read; it is then empty.
    std::optional<std::string> body_failure;
};

/// A reply whose status came counts, even when its body broke off.
Result<PortalReply> send(const MavenTools& maven, const ExecContext& call, net::HttpRequest request) {
    request.stop = call.stop;
    auto response = maven.http.send(request);
    // With this kind of error the status had already arrived. That matters for publish and drop:
    // reporting a failure after a success status could lead someone to send the change again.
    if (!response && response.error().kind == net::HttpError::Kind::Body && response.error().partial) {
        auto partial = std::move(*response.error().partial);
        // Half a body could be quoted or parsed as if it were whole, so none of it is kept.
        partial.body.clear();
        return PortalReply{std::move(partial), response.error().text};
    }
    if (!response) return fail(response.error());
    return PortalReply{std::move(*response), std::nullopt};
}

// Asks for one deployment and rules out, in this order, a refused credential, another error
// status, a broken body and a reply that isn't JSON. A caller that gets a value therefore has a
// complete JSON reply behind it.
Result<PortalDeploymentStatus> portal_deployment_status(const MavenTools& maven, const ExecContext& call,
                                                        const vault::MavenProfile& profile, const std::string& id) {
    // The id is a query value here, where . and .. have no special meaning, so
    // deployment_path_segment isn't needed.
    const auto url =
        fmt::format("{}/api/v1/publisher/status?id={}", maven.services.maven_portal, percent_encode(id, "-._~"));
    const auto [response, body_failure] = TRY(send(
        maven, call, {.method = "POST", .url = url, .headers = portal_headers(profile), .timeout = status_timeout}));
    // Comes before the general status check, so that the message names the token as the cause.
    if (response.status == 401 || response.status == 403) {
        return executor_failed("Portal 鉴权失败（{}）：user token 失效或已轮换，请在 Tavik 更新 maven_central 凭据",
                               response.status);
    }
    // Tested before body_failure, so an error status is reported as such even when its body broke
    // off; the quoted body is then empty.
    if (!response.ok())
        return executor_failed("查询部署状态返回 {}：{}", response.status,
                               call.quote(response.body, quoted_body_chars));
    // A state made up from a reply that broke off, or from a proxy's page, would read as a real one.
    if (body_failure) return http_error("查询部署状态的回复没有读完（HTTP {}）：{}", response.status, *body_failure);
    auto body =
        TRY_OR(parse_json(response.body), executor_failed("查询部署状态返回 {}，但回复不是 JSON：{}", response.status,
                                                          call.quote(response.body, quoted_body_chars)));
    // A braced list is evaluated from left to right, so the state and the purls are read before
    // body is moved. This order has to stay if fields are rearranged.
    return PortalDeploymentStatus{string_at(body, "deploymentState").value_or("UNKNOWN"),
                                  purls_to_gavs(member(body, "purls")), std::move(body)};
}

// The segment must already come from deployment_path_segment, as nothing is encoded here. Publish
// and drop use the same URL and differ in the HTTP method.
std::string deployment_url(const MavenTools& maven, std::string_view segment) {
    return fmt::format("{}/api/v1/publisher/deployment/{}", maven.services.maven_portal, segment);
}

// Gives the result twice: as text for reading, and as structured data with the same state, name
// and coordinates. The errors appear in the text alone.
Result<ToolOutput> deployment_status(MavenTools& maven, ExecContext& call, const StatusArgs& args) {
    const auto profile = TRY(load_maven_profile(maven.access, call, args.credential_name));
    const auto status = TRY(portal_deployment_status(maven, call, profile, args.deployment_id));
    const auto name = string_at(status.body, "deploymentName").value_or("(未命名)");

    std::vector<std::string> lines{fmt::format("部署 {}", args.deployment_id), fmt::format("  名称：{}", name),
                                   fmt::format("  状态：{}{}", status.state, deployment_state_hint(status.state))};
    if (status.gavs.empty()) {
        lines.emplace_back("  构件：（暂无 —— 校验未完成时为空属正常）");
    } else {
        lines.push_back(fmt::format("  构件（{} 个）：", status.gavs.size()));
        for (const auto& gav : status.gavs) lines.push_back("    " + gav);
    }
    // A missing errors member and a null one both mean that there is nothing to report.
    if (const auto& errors = member(status.body, "errors"); has_member(status.body, "errors") && !errors.is_null()) {
        lines.push_back("  错误：" + call.quote(dump_json(errors), quoted_errors_chars));
    }
    return ToolOutput{
        .text = join(lines, "\n"),
        .credential_names = {args.credential_name},
        .summary =
            fmt::format("POST {}/api/v1/publisher/status?id={}", maven.services.maven_portal, args.deployment_id),
        .structured =
            Json{{"deployment_id", args.deployment_id}, {"state", status.state}, {"name", name}, {"gavs", status.gavs}},
    };
}

// Publishing can't be undone, so the POST comes last. The coordinate and the id are checked before
// the first request, the status is fetched anew in this call, and both contents and state must
// fit.
Result<ToolOutput> deployment_publish(MavenTools& maven, ExecContext& call, const PublishArgs& args) {
    const auto gav = TRY(parse_gav(args.confirm_gav));
    const auto profile = TRY(load_maven_profile(maven.access, call, args.credential_name));
    const auto segment = TRY(deployment_path_segment(args.deployment_id));
    const auto status = TRY(portal_deployment_status(maven, call, profile, args.deployment_id));
    // Contents are compared before the state, so a mistaken deployment_id shows up as a mismatch
    // whatever its state. One match is enough: with two artifacts in the deployment, naming either
    // of them passes.
    if (!is_one_of(gav, status.gavs)) {
        return invalid_input(
            "confirm_gav 与该部署的实际内容不符，已拒绝发布。\n你填的：{}\n部署 {} 实际含有：{}\n请核对 deployment_id "
            "是否搞错。",
            gav, args.deployment_id,
            status.gavs.empty() ? "（空 —— 校验未完成，本就不能发布）" : join(status.gavs, ", "));
    }
    // The hint tells the caller what the present state calls for; for an unknown state it is
    // empty.
    if (status.state != "VALIDATED") {
        return invalid_input("部署当前状态为 {}，只有 VALIDATED 才能发布。{}", status.state,
                             deployment_state_hint(status.state));
    }
    const auto url = deployment_url(maven, segment);
    // The status alone decides here, so body_failure is dropped: a success counts even if the rest
    // of the reply was lost.
    const auto response =
        TRY(send(maven, call,
                 {.method = "POST", .url = url, .headers = portal_headers(profile), .timeout = change_timeout}))
            .response;
    if (!response.ok())
        return executor_failed("发布返回 {}：{}", response.status, call.quote(response.body, quoted_body_chars));
    return ToolOutput{
        .text = fmt::format(
            "✓ 已提交发布：{}\n部署 {} 进入 PUBLISHING，同步到 repo1 通常十几分钟到几小时。\n"
            "用 maven_artifact_exists 核对是否真正可被 mvn 解析。\n⚠️ 此版本已不可撤回。",
            gav, args.deployment_id),
        .credential_names = {args.credential_name},
        .summary = "POST " + url,
    };
}

// Checks no state of its own: whether a deployment can be dropped is left to the Portal, and its
// refusal comes back as an error.
Result<ToolOutput> deployment_drop(MavenTools& maven, ExecContext& call, const StatusArgs& args) {
    const auto profile = TRY(load_maven_profile(maven.access, call, args.credential_name));
    const auto segment = TRY(deployment_path_segment(args.deployment_id));
    // Only the answer uses what the Portal says: a deployment it can't describe may still be dropped.
    const auto before = portal_deployment_status(maven, call, profile, args.deployment_id);
    const auto url = deployment_url(maven, segment);
    const auto response =
        TRY(send(maven, call,
                 {.method = "DELETE", .url = url, .headers = portal_headers(profile), .timeout = change_timeout}))
            .response;
    if (!response.ok())
        return executor_failed("丢弃部署返回 {}：{}", response.status, call.quote(response.body, quoted_body_chars));
    // The lookup ran ahead of the DELETE because the answer tells the earlier state and contents.
    // If it failed, the suffix is empty and the drop still counts as done.
    const auto suffix = before ? fmt::format("（原状态 {}，含 {}）", before->state,
                                             before->gavs.empty() ? "无构件" : join(before->gavs, ", "))
                               : std::string();
    return ToolOutput{.text = fmt::format("✓ 已丢弃部署 {} {}", args.deployment_id, suffix),
                      .credential_names = {args.credential_name},
                      .summary = "DELETE " + url};
}

// Asks the repository itself, not the Portal. The reply's status is the whole answer, so HEAD is
// enough.
Result<ToolOutput> artifact_exists(MavenTools& maven, ExecContext& call, const ExistsArgs& args) {
    // Joining the arguments puts them through the same rules as a typed coordinate. A colon inside
    // one of them makes a fourth part and is refused.
    const auto gav =
        TRY(parse_gav(fmt::format("{}:{}:{}", trim(args.group_id), trim(args.artifact_id), trim(args.version))));
    // split gives views into gav, so gav has to stay alive and unchanged while parts is in use.
    const auto parts = split(gav, ":");
    auto root = std::string(trim(args.registry_base_url.value_or("")));
    if (root.empty()) root = maven.services.maven_repository;
    // The URL format adds its own slash after the root, so one at the end of the address is taken
    // off.
    root = std::string(strip_end(root, "/"));
    if (!root.starts_with("https://") && !root.starts_with("http://")) {
        return invalid_input("registry_base_url 必须是 http(s) 地址，收到: {}", root);
    }
    // Dots in the group become folders, and artifact and version appear twice:
    // org.acme:acme-widgets:1.0.0 gives org/acme/acme-widgets/1.0.0/acme-widgets-1.0.0.jar under
    // the root.
    const auto url =
        fmt::format("{0}/{1}/{2}/{3}/{2}-{3}.jar", root, replace_all(parts[0], ".", "/"), parts[1], parts[2]);
    const auto response = TRY(send(maven, call,
                                   {.method = "HEAD",
                                    .url = url,
                                    .headers = {{"User-Agent", std::string(user_agent)}},
                                    .timeout = probe_timeout}))
                              .response;
    const bool exists = response.ok();
    return ToolOutput{
        .text =
            exists
                ? fmt::format("✓ {} 已在仓库中，mvn 可解析\n  {}", gav, url)
                : fmt::format(
                      "✗ {} 尚未出现（HTTP {}）\n  {}\n  刚发布的话属正常，同步有延迟；已发布很久仍查不到则需核对坐标。",
                      gav, response.status, url),
        .summary = "HEAD " + url,
        .structured = Json{{"exists", exists}, {"gav", gav}, {"url", url}},
    };
}

// Has to match StatusArgs, as the status and drop tools both use it; just the wording for the
// deployment id differs.
Json credential_and_deployment(std::string_view deployment_description) {
    return object_schema(
        {
            {"credential_name", property("string", "maven_central 凭据名")},
            {"deployment_id", property("string", deployment_description)},
        },
        {"credential_name", "deployment_id"});
}

// Marked read_only although the lookup is sent as a POST: it asks for a status and changes
// nothing.
Builtin maven_deployment_status(MavenTools& maven) {
    return {
        .name = "maven_deployment_status",
        .description =
            "查 Maven Central（Sonatype Central Portal）某次部署的状态。只读。状态机：PENDING → VALIDATING → "
            "VALIDATED（等人工发布）→ PUBLISHING → PUBLISHED / FAILED。mvn 上传后用它轮询，不必开浏览器看 Portal "
            "页面。注意：PUBLISHED 只代表 Portal 侧完成，同步到 repo1 还要十几分钟到几小时，用 maven_artifact_exists "
            "核对是否真正可被 mvn 解析。",
        .input_schema = credential_and_deployment("上传后 Portal 返回的 deploymentId（UUID）"),
        .output_schema = object_schema(
            {
                {"deployment_id", typed("string")},
                {"state", property("string", "PENDING/VALIDATING/VALIDATED/PUBLISHING/PUBLISHED/FAILED")},
                {"name", typed("string")},
                {"gavs", typed("array",
                               {{"items", typed("string")}, {"description", "该部署含的 groupId:artifactId:version"}})},
            },
            {"deployment_id", "state", "gavs"}),
        .read_only = true,
        .group = gate::tool_groups::maven,
        .credential_kind = vault::CredentialKind::MavenCentral,
        .prepare = maven_credential_check(maven.access),
        .run = with_args(maven, deployment_status),
    };
}

// Sets neither credential_kind nor prepare, since the probe sends no credential. The default
// address in the description is filled in when the tool is built.
Builtin maven_artifact_exists(MavenTools& maven) {
    return {
        .name = "maven_artifact_exists",
        .description =
            "核对某个 groupId:artifactId:version 是否已真正出现在 Maven Central 主仓（repo1），即客户 mvn "
            "能否解析到。只读、不需要凭据。发布后同步有延迟（十几分钟到几小时），Portal 显示 PUBLISHED "
            "但这里还查不到属正常。",
        .input_schema = object_schema(
            {
                {"group_id", property("string", "如 org.acme")},
                {"artifact_id", property("string", "如 acme-widgets")},
                {"version", property("string", "如 1.0.0")},
                {"registry_base_url", property("string", fmt::format("仓库根地址，默认 {}（私服 / 镜像时才传）",
                                                                     maven.services.maven_repository))},
            },
            {"group_id", "artifact_id", "version"}),
        .output_schema =
            object_schema({{"exists", typed("boolean")}, {"gav", typed("string")}, {"url", typed("string")}},
                          {"exists", "gav", "url"}),
        .read_only = true,
        .group = gate::tool_groups::maven,
        .run = with_args(maven, artifact_exists),
    };
}

// prepare checks the credential before a person is asked, but contents and state are checked in
// run, so a confirmed call can still be refused.
Builtin maven_deployment_publish(MavenTools& maven) {
    return {
        .name = "maven_deployment_publish",
        .description =
            "把已校验通过（VALIDATED）的部署正式发布到 Maven Central。🔴 "
            "不可逆：发出去的版本不可删、不可改，会永久留在公共仓库供人下载；发现问题只能再发一个新版本。必须传 "
            "confirm_gav=groupId:artifactId:version，且会与服务端该部署的实际构件比对，对不上直接拒绝执行。"
            "仅在用户明确要求发布时调用。",
        .input_schema = object_schema(
            {
                {"credential_name", property("string", "maven_central 凭据名")},
                {"deployment_id", property("string", "要发布的 deploymentId")},
                {"confirm_gav", property("string",
                                         "防误发确认：groupId:artifactId:version（如 "
                                         "org.acme:acme-widgets:1.0.0），必须与该部署实际含有的构件一致")},
            },
            {"credential_name", "deployment_id", "confirm_gav"}),
        .destructive = true,
        .requires_confirm = true,
        .exemptible = false,
        .summary = gate::summaries::maven_deployment_publish,
        .group = gate::tool_groups::maven,
        .credential_kind = vault::CredentialKind::MavenCentral,
        .prepare = maven_credential_check(maven.access),
        .run = with_args(maven, deployment_publish),
    };
}

// Takes no confirm_gav, in contrast to publishing, so the deployment id alone selects what is
// dropped.
Builtin maven_deployment_drop(MavenTools& maven) {
    return {
        .name = "maven_deployment_drop",
        .description =
            "丢弃一个尚未发布的部署（校验失败、或上传错了要重来时用）。已 PUBLISHED 的版本丢不掉 —— Maven Central "
            "不支持删除已发布构件。丢弃后需重新构建并上传，请确认不是误操作。",
        .input_schema = credential_and_deployment("要丢弃的 deploymentId"),
        .destructive = true,
        .requires_confirm = true,
        .summary = gate::summaries::maven_deployment_drop,
        .group = gate::tool_groups::maven,
        .credential_kind = vault::CredentialKind::MavenCentral,
        .prepare = maven_credential_check(maven.access),
        .run = with_args(maven, deployment_drop),
    };
}

}  // namespace

std::vector<Builtin> portal_tools(MavenTools& maven) {
    return {maven_deployment_status(maven), maven_artifact_exists(maven), maven_deployment_publish(maven),
            maven_deployment_drop(maven)};
}

// Puts the four Portal tools first, then import and materialize. A new tool must be added here or
// in portal_tools to be part of the list.
std::vector<Builtin> maven_tools(MavenTools& maven) {
    auto tools = portal_tools(maven);
    tools.push_back(maven_import_from_settings(maven));
    tools.push_back(maven_settings_materialize(maven));
    return tools;
}

}  // namespace tavik::tools
