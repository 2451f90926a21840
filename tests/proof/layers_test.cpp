#include <gmock/gmock.h>

#include <fstream>
#include <map>

#include "support/places.h"

namespace tavik {
namespace {

using testing::IsEmpty;

constexpr std::string_view subdirectory_call = "add_subdirectory(";
constexpr std::string_view include_directive = "#include \"";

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

std::vector<std::string> includes_of(const fs::path& file) {
    std::ifstream source(file);
    std::vector<std::string> included;
    for (std::string line; std::getline(source, line);) {
        if (!line.starts_with(include_directive)) continue;
        const auto start = include_directive.size();
        included.push_back(line.substr(start, line.find('"', start) - start));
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
        for (const auto& header : includes_of(entry.path())) {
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

TEST(Layers, NoLibraryIncludesAHeaderOfOneListedAfterIt) {
    EXPECT_THAT(includes_up_the_layers(), IsEmpty());
}

}  // namespace
}  // namespace tavik
