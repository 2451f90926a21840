#pragma once

#include <functional>
#include <string>

#include "base/json.h"

// Bodies of event streams that a hostile model endpoint sends without end, one piece at a time.
namespace tavik::test {

struct HostileStream {
    std::string name;
    /// The piece with the given number, counted from 0.
    std::function<std::string(uint64_t)> piece;
    /// What the stream must end in.
    std::string error;
};

inline std::string openai_text_event(std::string_view text) {
    return "data: " + dump_json(Json{{"choices", Json::array({{{"delta", {{"content", text}}}}})}}) + "\n\n";
}

inline std::vector<HostileStream> hostile_streams() {
    constexpr size_t piece_bytes = 64 << 10;
    return {
        {"one line that never ends",
         [](uint64_t number) {
             return number == 0 ? std::string(R"(data: {"choices":[{"delta":{"content":")")
                                : std::string(piece_bytes, 'x');
         },
         "模型的流式回答一行超过 4 MiB 上限，已中止读取"},
        {"data lines that no blank line ends",
         [](uint64_t) {
             std::string lines;
             while (lines.size() < piece_bytes) lines += "data: {\"choices\":[]}\n";
             return lines;
         },
         "模型的流式回答的一个事件超过 8 MiB 上限，已中止读取"},
        {"an answer that never ends",
         [](uint64_t) {
             std::string events;
             while (events.size() < piece_bytes) events += openai_text_event(std::string(1000, 'y'));
             return events;
         },
         "模型的流式回答的总长超过 16 MiB 上限，已中止读取"},
    };
}

}  // namespace tavik::test
