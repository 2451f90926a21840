// A model's answer as the classification of website passwords and the commit planner read it: prose or a fence
// around one JSON object.
#include "fuzz.h"
#include "llm/answer_text.h"
#include "llm/classify.h"
#include "workspaces/commit_planner.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    (void)llm::object_in_answer(input);
    (void)llm::parse_ai_classify_items(input);
    if (const auto plan = workspaces::parse_commit_plan(input)) (void)workspaces::check_commit_plan(*plan, {"a", "b"});
    (void)llm::answer_text(Json::array({{{"type", "text"}, {"text", std::string(input)}}}));
}

}  // namespace tavik::fuzzing
