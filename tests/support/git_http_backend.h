/*
 * Answers one HTTP request by running git's CGI program, which gets the request through its
 * environment and standard input, and turns what it prints back into a reply.
 */
#pragma once

#include "base/process.h"
#include "base/text.h"
#include "support/http_server.h"
#include "support/results.h"

namespace tavik::test {

/// Serves the repositories below `root` through the real `git http-backend`, to a caller with that Basic login.
inline Reply git_http_backend(const fs::path& root, const std::string& basic, const ReceivedRequest& request) {
    // A missing header compares unequal as well, so a first request without a login gets the
    // challenge that makes git send one.
    if (request.header("Authorization") != "Basic " + basic) return {401, "", {{"WWW-Authenticate", "Basic"}}};
    const auto output =
        must(run_process({.program = "git",
                          .args = {"http-backend"},
                          .env = {{"GIT_PROJECT_ROOT", root},
                                  {"GIT_HTTP_EXPORT_ALL", "1"},
                                  {"REMOTE_USER", "octo"},
                                  {"REQUEST_METHOD", request.method},
                                  {"PATH_INFO", request.path},
                                  {"QUERY_STRING", request.query},
                                  {"CONTENT_TYPE", request.header("Content-Type").value_or("")},
                                  {"HTTP_CONTENT_ENCODING", request.header("Content-Encoding").value_or("")},
                                  {"GIT_PROTOCOL", request.header("Git-Protocol").value_or("")}}},
                         {.input = request.body}));
    // CGI output is header lines, a blank line and the body; value() throws when the blank line is
    // missing.
    const auto [head, body] = split_once(output.out, "\r\n\r\n").value();
    Reply reply{.body = std::string(body)};
    for (const auto line : split_lines(head)) {
        const auto [name, value] = split_once(line, ": ").value();
        // "404 Not Found" gives 404. Without a Status line, which CGI lets a program omit on
        // success, the reply keeps its default status.
        if (name == "Status") reply.status = parse_number<int>(value.substr(0, 3)).value();
        if (name == "Content-Type") reply.headers.emplace_back(name, value);
    }
    return reply;
}

}  // namespace tavik::test
