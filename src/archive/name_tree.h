#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::archive {

/// Every path that an archive's names make, each once, whether listed or only implied by a deeper one: a node for each
/// name in its folder, found by a small table of its own, so that a tree of any depth costs a few words for each name
/// it holds. The nodes look into the names they were made from, which must outlive the tree.
class NameTree {
public:
    class Node {
    public:
        std::string_view name() const { return {start_, length_}; }
        bool folder() const { return folder_; }  ///< Something lies below it, or the archive says it is a folder.

    private:
        friend class NameTree;
        Node(uint32_t parent, std::string_view name)
            : parent_(parent), length_(static_cast<uint32_t>(name.size())), start_(name.data()) {}

        uint32_t parent_;
        uint32_t length_;
        const char* start_;
        bool folder_ = false;
    };
    static constexpr size_t root = SIZE_MAX;

    /// The node of a name's whole path, made with those above it; empty parts and "." are no step.
    size_t add(std::string_view name);
    /// The node of `name` in the folder `parent`, made when it is new.
    size_t add(size_t parent, std::string_view name);
    std::optional<size_t> find(size_t parent, std::string_view name) const;

    void mark_folder(size_t node) {
        if (node != root) nodes_[node].folder_ = true;
    }
    const std::vector<Node>& nodes() const { return nodes_; }
    /// The path from the top, with "/" between the names.
    std::string path_of(size_t node) const;

private:
    static constexpr uint32_t top = UINT32_MAX;

    static uint32_t inner(size_t node) { return node == root ? top : static_cast<uint32_t>(node); }
    static size_t slot_of(uint32_t parent, std::string_view name, size_t slots);
    void index(size_t node);

    std::vector<Node> nodes_;
    /// Open addressing, at most half full: each slot holds a node's number plus one, or 0.
    std::vector<uint32_t> slots_;
};

}  // namespace tavik::archive
