#pragma once

#include "git/tools.h"

namespace tavik::git {

struct ChosenCredential {
    std::string name;
    std::string_view reason;
};

/// The credential for a push that names none. It never guesses: where no rule decides, it fails with the candidates.
Result<ChosenCredential> choose_push_credential(const GitTools& tools, const gate::ExecContext& call,
                                                std::string_view repo_path, std::string_view url);

}  // namespace tavik::git
