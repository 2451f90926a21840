#include <gmock/gmock.h>

#include <fstream>
#include <map>

#include "support/places.h"

namespace tavik {
namespace {

using testing::IsEmpty;

constexpr std::string_view subdirectory_call = "add_subdirectory(";

/// The libraries of src/ by their folder, lowest first, as src/CMakeLists.txt lists them.
std::vector<std::string> layers_in_order() {
    std::ifstream list(test::source_path("src/CMakeLists.txt"));
    std::vector<std::string> layers;
    for (std::string line; std::getline(list, line);) {
        if (!line.starts_with(subdirectory_call)) continue;
        const auto end = line.find(')');
        layers.push_back(line.substr(subdirectory_call.size(), end - subdirectory_call.size()));
    }
    return layers;
}

/// Where a path relative to src/ belongs: the listed folder that holds it most narrowly. The interfaces in
/// platform/ go with their implementation, platform/linux, which is the library that carries them.
class Layers {
public:
    explicit Layers(std::vector<std::string> order) {
        for (std::size_t i = 0; i < order.size(); ++i) rank_[order[i]] = i;
        rank_["platform"] = rank_.at("platform/linux");
    }

    std::optional<std::string> folder_of(std::string_view path) const {
        std::optional<std::string> best;
        for (const auto& [folder, rank] : rank_) {
            if (path.starts_with(folder + "/") && (!best || folder.size() > best->size())) best = folder;
        }
        return best;
    }

    std::size_t rank(const std::string& folder) const { return rank_.at(folder); }

private:
    std::map<std::string, std::size_t> rank_;
};

/// The header that a directive names, as written, and whether it was quoted; nothing for a line that includes
/// nothing by name. The preprocessor takes blanks before and after the `#`, and none before the name.
struct Directive {
    std::string header;
    bool quoted = false;
};

std::optional<Directive> include_directive(std::string_view line) {
    const auto skip_blanks = [&line] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    skip_blanks();
    if (!line.starts_with('#')) return std::nullopt;
    line.remove_prefix(1);
    skip_blanks();
    const auto keyword = line.substr(0, line.find_first_of(" \t\"<"));
    if (keyword != "include" && keyword != "include_next" && keyword != "import") return std::nullopt;
    line.remove_prefix(keyword.size());
    skip_blanks();
    if (line.empty() || (line.front() != '"' && line.front() != '<')) return std::nullopt;
    const char close = line.front() == '"' ? '"' : '>';
    const auto end = line.find(close, 1);
    if (end == std::string_view::npos) return std::nullopt;
    return Directive{std::string(line.substr(1, end - 1)), close == '"'};
}

/// The path below src/ of the header that `directive` in the source at `source` (below src/) brings in, as the
/// compiler looks for it: a quoted name beside the source first, then from src/. Nothing for one outside src/.
std::optional<std::string> included_path(const Directive& directive, const fs::path& source, const fs::path& root) {
    const auto inside = [](const fs::path& path) -> std::optional<std::string> {
        const auto normal = path.lexically_normal();
        if (normal.empty() || *normal.begin() == "..") return std::nullopt;
        return normal.generic_string();
    };
    if (directive.quoted) {
        const auto beside = (source.parent_path() / directive.header).lexically_normal();
        if (fs::exists(root / beside)) return inside(beside);
    }
    return inside(directive.header);
}

std::vector<std::string> includes_of(const fs::path& file, const fs::path& root) {
    std::ifstream source(file);
    std::vector<std::string> included;
    for (std::string line; std::getline(source, line);) {
        const auto directive = include_directive(line);
        if (!directive) continue;
        if (auto path = included_path(*directive, file.lexically_relative(root), root)) {
            included.push_back(std::move(*path));
        }
    }
    return included;
}

/// Each include of a source in src/ that names a header of a library listed after the source's own.
std::vector<std::string> includes_up_the_layers() {
    const Layers layers(layers_in_order());
    const auto root = test::source_path("src");
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const auto extension = entry.path().extension();
        if (extension != ".h" && extension != ".cpp") continue;
        const auto relative = entry.path().lexically_relative(root).string();
        const auto own = layers.folder_of(relative);
        if (!own) continue;
        for (const auto& header : includes_of(entry.path(), root)) {
            const auto theirs = layers.folder_of(header);
            if (theirs && layers.rank(*theirs) > layers.rank(*own)) {
                found.push_back(
                    fmt::format("{} includes {}, of {}, which comes after {}", relative, header, *theirs, *own));
            }
        }
    }
    std::ranges::sort(found);
    return found;
}

// Every spelling the compiler takes, from a source in vault/: the check can't be passed by writing one differently.
TEST(Layers, ReadsEverySpellingOfAnIncludeAsTheCompilerDoes) {
    const auto root = test::source_path("src");
    const fs::path source = "vault/credentials.cpp";
    struct Case {
        std::string_view line;
        std::optional<std::string> path;
    };
    const std::vector<Case> cases = {
        {"#include \"app/application.h\"", "app/application.h"},
        {"#include <app/application.h>", "app/application.h"},
        {"#  include \"app/application.h\"", "app/application.h"},
        {"  #include \"app/application.h\"", "app/application.h"},
        {"#\tinclude\t<app/application.h>", "app/application.h"},
        {"#include\"app/application.h\"", "app/application.h"},
        {"#include<app/application.h>", "app/application.h"},
        {"#include_next <app/application.h>", "app/application.h"},
        {"#import \"app/application.h\"", "app/application.h"},
        {"#include \"../app/application.h\"", "app/application.h"},
        {"#include \"./../gate/../app/application.h\"", "app/application.h"},
        {"#include \"credential_rows.h\"", "vault/credential_rows.h"},
        {"#include \"base/../app/application.h\"", "app/application.h"},
        {"#include <vector>", "vector"},
        {"#include \"../../outside.h\"", std::nullopt},
        {"// #include \"app/application.h\"", std::nullopt},
        {"#included \"app/application.h\"", std::nullopt},
        {"#include HEADER_OF_THE_DAY", std::nullopt},
    };
    for (const auto& [line, path] : cases) {
        const auto directive = include_directive(line);
        const auto found = directive ? included_path(*directive, source, root) : std::nullopt;
        EXPECT_EQ(found, path) << line;
    }
}

TEST(Layers, NoLibraryIncludesAHeaderOfOneListedAfterIt) {
    EXPECT_THAT(includes_up_the_layers(), IsEmpty());
}

}  // namespace
}  // namespace tavik
