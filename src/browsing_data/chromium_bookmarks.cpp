// A Chromium-family browser's `Bookmarks` file, read as it streams: what is held is the tree that comes out of it,
// never the file or a document of it.
#include "browsing_data/chromium_profiles.h"

#include <fcntl.h>

#include <charconv>

#include "base/text.h"

namespace tavik::browsing_data {
namespace {

/// Microseconds between 1601-01-01 and 1970-01-01, the epoch of the bookmark file's dates.
constexpr int64_t windows_epoch_offset_seconds = 11'644'473'600;
constexpr int64_t microseconds = 1'000'000;
/// About as deep as the program's own JSON reader goes: what nests deeper is no bookmark file.
constexpr size_t deepest_nesting = 128;

std::optional<int64_t> unix_date(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    int64_t count = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), count);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    if (count <= windows_epoch_offset_seconds * microseconds + (microseconds - 1)) return std::nullopt;
    return count / microseconds - windows_epoch_offset_seconds;
}

/// The file's bytes as UTF-8, a chunk at a time, with what isn't UTF-8 replaced as `to_utf8_lossy` replaces it: a
/// sequence cut by the chunk's end waits for the next chunk.
class LossyChunks {
public:
    LossyChunks(const UniqueFd& file, uint64_t limit, size_t chunk_bytes)
        : file_(file), left_(limit), chunk_bytes_(std::max<size_t>(chunk_bytes, 1)) {}

    bool at_end() {
        while (at_ == text_.size()) {
            if (ended_ || !refill()) return true;
        }
        return false;
    }
    char current() const { return text_[at_]; }
    void advance() { ++at_; }
    /// Why the reading stopped before the end of the file, if it did.
    const std::optional<Failure>& failure() const { return failure_; }

private:
    bool refill() {
        text_.clear();
        at_ = 0;
        auto chunk = read_up_to(file_, static_cast<size_t>(std::min<uint64_t>(chunk_bytes_, left_ + 1)));
        if (!chunk) {
            failure_ = Failure(chunk.error());
            return false;
        }
        if (chunk->size() > left_) {
            failure_ = too_large_profile_file();
            return false;
        }
        left_ -= chunk->size();
        ended_ = chunk->empty();
        auto bytes = std::move(carry_) + *chunk;
        const auto whole = ended_ ? bytes.size() : whole_sequences(bytes);
        carry_ = bytes.substr(whole);
        bytes.resize(whole);
        text_ = is_utf8(bytes) ? std::move(bytes) : to_utf8_lossy(bytes);
        return !text_.empty() || !ended_;
    }

    /// The length of `bytes` without a last sequence that the next chunk may complete.
    static size_t whole_sequences(std::string_view bytes) {
        for (size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
            const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
            if ((byte & 0xc0) == 0x80) continue;
            const size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
            return length > back ? bytes.size() - back : bytes.size();
        }
        return bytes.size();
    }

    const UniqueFd& file_;
    uint64_t left_;
    size_t chunk_bytes_;
    std::string text_;
    size_t at_ = 0;
    std::string carry_;
    bool ended_ = false;
    std::optional<Failure> failure_;
};

/// The parser's view of the chunks: an input iterator over their characters.
class ChunkIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    ChunkIterator() = default;
    explicit ChunkIterator(LossyChunks& chunks) : chunks_(&chunks) {}

    char operator*() const { return chunks_->current(); }
    ChunkIterator& operator++() {
        chunks_->advance();
        return *this;
    }
    bool operator==(const ChunkIterator& other) const { return ended() == other.ended(); }

private:
    bool ended() const { return !chunks_ || chunks_->at_end(); }

    LossyChunks* chunks_ = nullptr;
};

/// Builds the import tree from the parser's events. Where a key comes twice, the later value counts, as it does for
/// the program's JSON reader.
class BookmarkEvents : public nlohmann::json_sax<Json> {
public:
    bool null() override { return scalar(std::nullopt, true); }
    bool boolean(bool) override { return scalar(std::nullopt); }
    bool number_integer(number_integer_t) override { return scalar(std::nullopt); }
    bool number_unsigned(number_unsigned_t) override { return scalar(std::nullopt); }
    bool number_float(number_float_t, const string_t&) override { return scalar(std::nullopt); }
    bool string(string_t& value) override { return scalar(std::move(value)); }
    bool binary(binary_t&) override { return scalar(std::nullopt); }

    bool key(string_t& name) override {
        auto& frame = frames_.back();
        frame.key = std::move(name);
        if (frame.role == Role::document && frame.key == "roots") {
            source_ = {};
            synced_ = {};
            synced_name_.reset();
            has_roots_ = false;
        } else if (frame.role == Role::roots) {
            if (auto* list = root_list(frame.key)) list->clear();
            if (frame.key == "synced") synced_name_.reset();
        } else if (frame.role == Role::root && frame.key == "children") {
            frame.node.children.clear();
        } else if (frame.role == Role::node) {
            forget_field(frame);
        }
        return true;
    }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override {
        frames_.pop_back();
        return true;
    }

    bool end_object() override {
        auto frame = std::move(frames_.back());
        frames_.pop_back();
        if (frame.role == Role::root) {
            if (auto* list = root_list(frame.root)) *list = std::move(frame.node.children);
        } else if (frame.role == Role::node) {
            place(std::move(frame));
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        failure_ = invalid_input("收藏夹文件解析失败：{}", error.what());
        return false;
    }

    Result<ImportSource> finish(bool parsed) {
        if (failure_) return std::move(*failure_);
        if (!parsed) return invalid_input("收藏夹文件解析失败：读取中断");
        if (!has_roots_) return invalid_input("不是浏览器的收藏夹文件（缺少 roots）");
        if (!synced_.empty()) {
            const auto name = synced_name_.value_or("");
            source_.other.push_back(
                {.folder = true, .name = name.empty() ? "Mobile bookmarks" : name, .children = std::move(synced_)});
        }
        return std::move(source_);
    }

private:
    /// What a value stands for, by where it is.
    enum class Role { document, roots, root, children, node, ignored };

    struct Frame {
        Role role = Role::ignored;
        std::string key;
        /// For a root: which; for a node: its fields, read in whatever order the file has them.
        std::string root;
        std::optional<std::string> type;
        BookmarkNode node;
        std::optional<std::string> date;
        /// Folders around a node.
        size_t depth = 0;
    };

    std::vector<BookmarkNode>* root_list(std::string_view name) {
        if (name == "bookmark_bar") return &source_.bar;
        if (name == "other") return &source_.other;
        if (name == "synced") return &synced_;
        return nullptr;
    }

    static void forget_field(Frame& frame) {
        if (frame.key == "type") frame.type.reset();
        if (frame.key == "name") frame.node.name.clear();
        if (frame.key == "url") frame.node.url.clear();
        if (frame.key == "date_added") frame.date.reset();
        if (frame.key == "children") frame.node.children.clear();
    }

    /// A value that is no object or array: a field of the object it stands in, if it is one that is read.
    bool scalar(std::optional<std::string> text, bool is_null = false) {
        if (frames_.empty()) return true;
        auto& frame = frames_.back();
        // A null stands for no roots, as a missing key does.
        if (frame.role == Role::document && frame.key == "roots") has_roots_ = !is_null;
        if (frame.role == Role::roots && frame.key == "synced") return true;
        if (frame.role == Role::root && frame.key == "name" && frame.root == "synced") synced_name_ = text;
        if (frame.role != Role::node || !text) return true;
        if (frame.key == "type") frame.type = std::move(text);
        if (frame.key == "name") frame.node.name = std::move(*text);
        if (frame.key == "url") frame.node.url = std::move(*text);
        if (frame.key == "date_added") frame.date = std::move(text);
        return true;
    }

    void stop_with(Failure failure) {
        if (!failure_) failure_ = std::move(failure);
    }

    bool open(bool object) {
        if (frames_.size() >= deepest_nesting) {
            stop_with(invalid_input("收藏夹文件解析失败：recursion limit exceeded"));
            return false;
        }
        Frame frame{.role = object ? Role::document : Role::ignored};
        if (!frames_.empty()) {
            const auto& outer = frames_.back();
            frame.role = role_inside(outer, object);
            frame.depth = outer.role == Role::node ? outer.depth + 1 : outer.depth;
            if (outer.role == Role::document && outer.key == "roots") has_roots_ = true;
            if (frame.role == Role::root) frame.root = outer.key;
        }
        if (frame.role == Role::node && ++nodes_ > most_imported_bookmarks) {
            stop_with(too_many_bookmarks());
            return false;
        }
        frames_.push_back(std::move(frame));
        return true;
    }

    static Role role_inside(const Frame& outer, bool object) {
        switch (outer.role) {
            case Role::document:
                return object && outer.key == "roots" ? Role::roots : Role::ignored;
            case Role::roots:
                return object && (outer.key == "bookmark_bar" || outer.key == "other" || outer.key == "synced")
                           ? Role::root
                           : Role::ignored;
            case Role::root:
            case Role::node:
                return !object && outer.key == "children" ? Role::children : Role::ignored;
            case Role::children:
                return object ? Role::node : Role::ignored;
            case Role::ignored:
                return Role::ignored;
        }
        return Role::ignored;
    }

    /// A finished node goes into the children of what holds it; a folder too deep for one of its own gives them its
    /// contents instead.
    void place(Frame frame) {
        if (frame.type != "url" && frame.type != "folder") return;
        auto& holder = frames_[frames_.size() - 2];  // below the children array that held the node
        auto& into = holder.node.children;
        auto& node = frame.node;
        node.folder = frame.type == "folder";
        node.date_added = unix_date(frame.date);
        if (!node.folder) {
            node.children.clear();
            into.push_back(std::move(node));
            return;
        }
        if (frame.depth >= deepest_bookmark_folder) {
            std::move(node.children.begin(), node.children.end(), std::back_inserter(into));
            return;
        }
        into.push_back(std::move(node));
    }

    std::vector<Frame> frames_;
    ImportSource source_;
    std::vector<BookmarkNode> synced_;
    std::optional<std::string> synced_name_;
    bool has_roots_ = false;
    size_t nodes_ = 0;
    std::optional<Failure> failure_;
};

}  // namespace

Failure too_large_profile_file() {
    return invalid_input("浏览器的收藏夹文件太大（超过 {} MiB），没有读取", largest_profile_bookmarks >> 20);
}

Result<ImportSource> parse_chromium_bookmarks(std::string_view text) {
    BookmarkEvents events;
    const auto lossy = to_utf8_lossy(text);
    return events.finish(Json::sax_parse(lossy, &events));
}

Result<ImportSource> read_chromium_bookmarks(const fs::path& file, size_t chunk_bytes) {
    auto opened = TRY(open_file(file, O_RDONLY));
    const auto size = TRY(size_of(opened));
    if (size > largest_profile_bookmarks) return too_large_profile_file();
    LossyChunks chunks(opened, largest_profile_bookmarks, chunk_bytes);
    BookmarkEvents events;
    const bool parsed = Json::sax_parse(ChunkIterator(chunks), ChunkIterator(), &events);
    // A read that failed looks like the end of the text to the parser: its own failure is the one to tell.
    if (chunks.failure()) return *chunks.failure();
    return events.finish(parsed);
}

}  // namespace tavik::browsing_data
