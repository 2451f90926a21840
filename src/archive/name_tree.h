#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavik::archive {

/// Every path that an archive's names make, each once, whether listed or only implied by a deeper one: a node for each
/// name in its folder, so that a tree of any depth costs what its names hold. The nodes look into the names they were
/// made from, which must outlive the tree.
class NameTree {
public:
    struct Node {
        size_t parent = 0;
        std::string_view name;
        bool folder = false;  ///< Something lies below it, or the archive says it is a folder.
    };
    static constexpr size_t root = SIZE_MAX;

    /// The node of a name's whole path, made with those above it; empty parts and "." are no step.
    size_t add(std::string_view name);
    /// The node of `name` in the folder `parent`, made when it is new.
    size_t add(size_t parent, std::string_view name);
    std::optional<size_t> find(size_t parent, std::string_view name) const;

    void mark_folder(size_t node) {
        if (node != root) nodes_[node].folder = true;
    }
    const std::vector<Node>& nodes() const { return nodes_; }
    /// The path from the top, with "/" between the names.
    std::string path_of(size_t node) const;

private:
    struct Key {
        size_t parent;
        std::string_view name;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };

    std::unordered_map<Key, size_t, KeyHash> ids_;
    std::vector<Node> nodes_;
};

}  // namespace tavik::archive
