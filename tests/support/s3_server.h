#pragma once

#include "base/process.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {

/// An S3 server on loopback that keeps its objects under `folder`; any key pair signs for it.
class S3Server {
public:
    S3Server(const fs::path& folder, const std::vector<std::string>& buckets)
        : process_(must(ChildProcess::start({.program = "node", .args = arguments(folder, buckets)}))),
          endpoint_("http://127.0.0.1:" + must(process_.output().read_line(60s)).value()) {}

    const std::string& endpoint() const { return endpoint_; }

private:
    static std::vector<std::string> arguments(const fs::path& folder, const std::vector<std::string>& buckets) {
        // The server's continuation tokens use DES.
        std::vector<std::string> args{"--openssl-legacy-provider", source_path("tests/support/s3_server.mjs"), folder};
        args.insert(args.end(), buckets.begin(), buckets.end());
        return args;
    }

    ChildProcess process_;
    std::string endpoint_;
};

}  // namespace tavik::test
