/*
 * Runs smtp_server.py as a child process and hands its ports and accepted mails to C++ tests. The
 * constructor issues a certificate, starts the script and blocks until it prints its ports, so a
 * constructed server is ready for connections. After that the two sides share only the temporary
 * folder, where the script leaves numbered files that received() reads afresh on each call.
 */
#include "mail/smtp_server.h"

#include "base/json.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {

SmtpServer::SmtpServer(const TestCa& ca, std::optional<std::string> token, std::string_view certified, Duration stall)
    : folder_(must(TempFolder::create())) {
    const auto identity = ca.issue(certified);
    // The stall is passed in seconds as a decimal number: a count of 1500 becomes 1.500000.
    std::vector<std::string> args = {source_path("tests/mail/smtp_server.py"),
                                     "--folder",
                                     folder_.path(),
                                     "--cert",
                                     identity.certificate,
                                     "--key",
                                     identity.key,
                                     "--user",
                                     std::string(user),
                                     "--password",
                                     std::string(password),
                                     "--stall-data",
                                     std::to_string(static_cast<double>(stall.count()) / 1000)};
    if (token) {
        args.emplace_back("--token");
        args.push_back(*token);
    }
    process_.emplace(must(ChildProcess::start({.program = "/usr/bin/python3", .args = std::move(args)},
                                              {.in = Stdio::Null, .err = Stdio::Inherit})));
    // It binds ports of its own choosing and says which once it listens on all three.
    const auto ports = process_->output().read_line(30s).value_or(std::nullopt);
    // Waits up to 30 seconds. A failed read, no line and a line with fewer than three numbers all
    // end in the exception. The order of the numbers, STARTTLS, TLS, plain, is agreed with the
    // script.
    if (!ports || std::sscanf(ports->c_str(), "%hu %hu %hu", &starttls_port_, &tls_port_, &plain_port_) != 3)
        throw std::runtime_error("the SMTP server did not start listening");
}

std::vector<ReceivedMail> SmtpServer::received() const {
    std::vector<ReceivedMail> mails;
    // Files are numbered from 1 without gaps, so the first missing .eml marks the end. The .json
    // must already be there once the .eml is, or must() fails.
    for (int n = 1;; ++n) {
        const auto base = folder_.path() / std::to_string(n);
        if (!fs::exists(fs::path(base).replace_extension(".eml"))) return mails;
        const auto envelope = must(parse_json(must(read_file(fs::path(base).replace_extension(".json")))));
        ReceivedMail mail{.raw = must(read_file(fs::path(base).replace_extension(".eml"))),
                          .mail_from = envelope["mail_from"].get<std::string>(),
                          .login = envelope["login"].is_string() ? envelope["login"].get<std::string>() : ""};
        for (const auto& to : envelope["rcpt_tos"]) mail.rcpt_tos.push_back(to.get<std::string>());
        mails.push_back(std::move(mail));
    }
}

}  // namespace tavik::test
