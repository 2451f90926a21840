#pragma once

#include "forges/github/github.h"

// What several tools say about the jobs of a run.
namespace tavik::forges::github {

bool is_completed(const Json& item);
/// Whether a run, job or step failed, timed out or was cancelled.
bool has_failed(const Json& item);
std::string_view conclusion_mark(const Json& item);
/// "[completed/success]"
std::string status_and_conclusion(const Json& item);

/// The first hundred.
Result<std::vector<Json>> jobs_of_run(Repo& repo, int64_t run_id);

struct JobsSummary {
    std::string text;
    Json structured;
};

JobsSummary summarize_run_jobs(int64_t run_id, std::span<const Json> jobs);

/// A line for each. They only add to an answer, so a failure gives none.
std::vector<std::string> read_job_annotations(Repo& repo, int64_t job_id);

}  // namespace tavik::forges::github
