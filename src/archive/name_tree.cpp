/*
 * Keeps paths as nodes that name their parent by index, with a hash table over parent and name to
 * find a step. Adding a whole name splits it at "/" and adds each part below the last, appending a
 * node when `find` has none. Nodes are not removed, so an index stays good as the tree grows.
 */
#include "archive/name_tree.h"

#include <algorithm>
#include <functional>

namespace tavik::archive {
namespace {

constexpr size_t fewest_slots = 16;

}  // namespace

size_t NameTree::slot_of(uint32_t parent, std::string_view name, size_t slots) {
    const auto hash = std::hash<std::string_view>()(name) ^ (static_cast<size_t>(parent) * 0x9E3779B97F4A7C15);
    // The mask stands for a modulo only while `slots` is a power of two, which starting at 16 and
    // doubling keeps.
    return hash & (slots - 1);
}

size_t NameTree::add(std::string_view name) {
    size_t at = root;
    // For "a//b" the parts are "a", "" and "b"; an empty name gives `root`.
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
    if (const auto found = find(parent, name)) return *found;
    nodes_.push_back(Node(inner(parent), name));
    // The ninth node in 16 slots makes 18 > 16: the table doubles to 32 and every node is placed
    // again, since its slot depends on the table's size.
    if (nodes_.size() * 2 > slots_.size()) {
        slots_.assign(std::max(fewest_slots, slots_.size() * 2), 0);
        for (size_t node = 0; node < nodes_.size(); ++node) index(node);
    } else {
        index(nodes_.size() - 1);
    }
    return nodes_.size() - 1;
}

void NameTree::index(size_t node) {
    const auto mask = slots_.size() - 1;
    auto at = slot_of(nodes_[node].parent_, nodes_[node].name(), slots_.size());
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<uint32_t>(node + 1);
}

std::optional<size_t> NameTree::find(size_t parent, std::string_view name) const {
    if (slots_.empty()) return std::nullopt;
    const auto mask = slots_.size() - 1;
    const auto above = inner(parent);
    // The probe ends at an empty slot, which a table at most half full is sure to have.
    for (auto at = slot_of(above, name, slots_.size()); slots_[at] != 0; at = (at + 1) & mask) {
        const auto& node = nodes_[slots_[at] - 1];
        if (node.parent_ == above && node.name() == name) return slots_[at] - 1;
    }
    return std::nullopt;
}

std::string NameTree::path_of(size_t node) const {
    std::vector<std::string_view> names;
    for (auto at = inner(node); at != top; at = nodes_[at].parent_) names.push_back(nodes_[at].name());
    std::string path;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!path.empty()) path += '/';
        path.append(*name);
    }
    return path;
}

}  // namespace tavik::archive
