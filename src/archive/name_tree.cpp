#include "archive/name_tree.h"

#include <algorithm>

namespace tavik::archive {

size_t NameTree::KeyHash::operator()(const Key& key) const {
    return std::hash<std::string_view>()(key.name) ^ (std::hash<size_t>()(key.parent) * 0x9E3779B97F4A7C15);
}

size_t NameTree::add(std::string_view name) {
    size_t at = root;
    for (size_t start = 0; start <= name.size();) {
        const auto end = std::min(name.find('/', start), name.size());
        const auto part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        at = add(at, part);
    }
    return at;
}

size_t NameTree::add(size_t parent, std::string_view name) {
    mark_folder(parent);
    const auto [found, made] = ids_.try_emplace(Key{parent, name}, nodes_.size());
    if (made) nodes_.push_back({parent, name});
    return found->second;
}

std::optional<size_t> NameTree::find(size_t parent, std::string_view name) const {
    const auto found = ids_.find(Key{parent, name});
    if (found == ids_.end()) return std::nullopt;
    return found->second;
}

std::string NameTree::path_of(size_t node) const {
    std::vector<std::string_view> names;
    for (; node != root; node = nodes_[node].parent) names.push_back(nodes_[node].name);
    std::string path;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!path.empty()) path += '/';
        path.append(*name);
    }
    return path;
}

}  // namespace tavik::archive
