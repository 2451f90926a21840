/*
 * Runs the reader view and the translation of web pages through scripts in the tab's page, and
 * keeps what each tab is doing in its `ReadingState`. Page events start checks for readable text,
 * end the reader at a new document and carry a translation on to the next page of the same host. A
 * translation loops over batches: collect texts from the page, send them to the model, write the
 * answers back. Slow work goes through `spawn`, whose count lets the destructor wait for it. State
 * is changed under the tab's own lock, while scripts and model calls run outside it, so document
 * and job numbers and stop sources tell late results from current ones.
 */
#include "browser/reading/reading.h"

#include <re2/re2.h>

#include "base/log.h"
#include "base/text.h"
#include "browser/reading/scripts.h"
#include "llm/answer_text.h"
#include "net/url.h"

namespace tavik::browser {
namespace {

constexpr Logger reader_log{"tavik_lib::services::vault::browser_reader"};
constexpr Logger translate_log{"tavik_lib::services::vault::browser_translate"};
constexpr std::string_view prefs_key = "browser.reader.prefs";
constexpr std::string_view engine_key = "browser.translate_engine";
constexpr std::string_view profile_prefix = "ai:";
constexpr size_t max_target_chars = 64;

// Formatted at run time with the target language for its `{}`, so any other brace added here must
// be doubled. The tags are described without quotes, just as `with_unquoted_tags` sends them.
constexpr std::string_view translator_prompt =
    "You translate the texts of a web page into {}. The user message is a JSON array of texts. Answer with a JSON "
    "array of exactly as many strings, the translation of each text in the same order, and nothing else. Inline "
    "markup is written as <x id=N>…</x> and <x id=N/>: keep every such tag, with its number, around the words it "
    "belongs to in the translation. Keep the entities &lt; &gt; &amp; as they are. Translate nothing that is code, "
    "a name or an address.";

// The first group is the number and the second the optional slash with the space before it.
// Closing tags carry no number and don't match.
const RE2& tag_pattern() {
    static const RE2 pattern(R"re(<x id="(\d+)"(\s*/)?>)re");
    if (!pattern.ok()) {
        translate_log.error("标签正则");
        std::abort();
    }
    return pattern;
}

// An address that can't be parsed gives an empty host, which equals only another empty one when a
// translation's site is compared.
std::string host_of(const std::string& url) {
    const auto parsed = net::Url::parse(url);
    return parsed ? parsed->host() : std::string();
}

// All or nothing: when either value is absent or of another type, both fall back to the defaults.
// Absent keys come back as null and so fail the type checks. Stored values are clamped again on
// the way in.
ReaderPrefs stored_prefs(const store::Settings& settings) {
    const auto stored = parse_json(settings.get_or(prefs_key, ""));
    if (!stored || !stored->is_object()) return {};
    const auto size = stored->value("size", Json());
    const auto theme = stored->value("theme", Json());
    if (!size.is_number_integer() || !theme.is_string()) return {};
    return clamp_reader_prefs(size.get<int64_t>(), theme.get<std::string>());
}

}  // namespace

// Checks the shape and limits of the page's answer again, whatever the script was told. An answer
// of the wrong shape gives an empty batch, which ends the translation loop. `ids` and `segs` go in
// pairs, so the shorter list bounds both.
Json bounded_batch(const Json& answer, size_t page_left) {
    Json batch = {{"ids", Json::array()}, {"segs", Json::array()}};
    if (!answer.is_object() || !answer.contains("ids") || !answer.contains("segs")) return batch;
    const auto& ids = answer["ids"];
    const auto& segs = answer["segs"];
    if (!ids.is_array() || !segs.is_array()) return batch;
    const size_t most = std::min({ids.size(), segs.size(), max_batch_segments, page_left});
    size_t chars = 0;
    for (size_t at = 0; at < most; ++at) {
        // Something other than text counts as an empty text and keeps its id, so the two lists
        // stay in step.
        const auto text = segs[at].is_string() ? segs[at].get<std::string>() : std::string();
        const auto length = char_count(text);
        // A text longer than a whole batch stays as the page has it.
        if (length > max_batch_chars) continue;
        // With a limit of 100 and texts of 60, 120, 30 and 20 characters, 60 is taken, 120 is
        // passed over, 30 makes 90, and 20 would make 110 and ends the batch.
        if (chars + length > max_batch_chars) break;
        chars += length;
        batch["ids"].push_back(ids[at]);
        batch["segs"].push_back(text);
    }
    return batch;
}

// Turns `<x id="7"/>` into `<x id=7/>`. The texts travel inside JSON strings, where each quote
// would need a backslash.
std::vector<std::string> with_unquoted_tags(std::vector<std::string> segments) {
    for (auto& segment : segments) RE2::GlobalReplace(&segment, tag_pattern(), R"(<x id=\1\2>)");
    return segments;
}

// Models may put words or a code fence around the list, so the part from the first `[` to the last
// `]` is parsed. A stray bracket in those words makes the parse fail, and there is no result.
// Items that aren't strings become empty ones, so the later translations keep their places.
std::optional<std::vector<std::string>> translated_segments(const llm::ChatResponse& answer) {
    const auto text = llm::answer_text(answer.content);
    const auto begin = text.find('[');
    const auto end = text.rfind(']');
    if (begin == std::string::npos || end == std::string::npos || end < begin) return std::nullopt;
    const auto list = parse_json(std::string_view(text).substr(begin, end - begin + 1));
    if (!list || !list->is_array()) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& item : *list) texts.push_back(item.is_string() ? item.get<std::string>() : std::string());
    return texts;
}

// `ai: fast ` gives `fast`. Without the prefix, or with nothing after it, the request names no
// profile.
std::optional<std::string> translation_profile(std::string_view engine_setting) {
    const auto id = strip_prefix(trim(engine_setting), profile_prefix);
    if (!id || trim(*id).empty()) return std::nullopt;
    return std::string(trim(*id));
}

ReaderPrefs clamp_reader_prefs(int64_t size, std::string_view theme) {
    const bool known = is_one_of(theme, {"light", "sepia", "dark"});
    // Clamped while still 64 bits wide: cast first, 4294967296 would wrap to 0 instead of ending
    // at the upper limit.
    return {.size = static_cast<uint32_t>(std::clamp<int64_t>(size, 0, max_reader_size)),
            .theme = known ? std::string(theme) : "auto"};
}

Reading::Reading(TabRegistry& registry, TabTable& tabs, ReadingFlags& flags, platform::TabPages& pages,
                 store::Settings& settings, TaskPool& pool, const llm::ChatExchange& chat)
    : registry_(registry), tabs_(tabs), flags_(flags), pages_(pages), settings_(settings), pool_(pool), chat_(chat) {
    page_listening_ = pages_.page_event.connect([this](const platform::PageEvent& event) { on_page_event(event); });
    // The reader's buttons speak from the program's world: what the page's own scripts post is not heard.
    message_listening_ =
        pages_.program_message.connect([this](const platform::PageMessage& message) { on_page_message(message); });
}

Reading::~Reading() {
    // The pages outlive us: their events find nobody before the tasks stop, so that none starts another.
    page_listening_.disconnect();
    message_listening_.disconnect();
    // Tasks use `this`, so the members must stay until the last one has returned.
    stop_all();
}

// Each path must lower the count exactly once: refused while stopping, dropped by the pool, or run
// to its end. `work` has to return normally, since an exception would skip `finished` and leave
// `stop_all` waiting.
void Reading::spawn(std::function<void()> work) {
    const auto finished = [this] {
        // `fetch_sub` gives the value before the subtraction, so 1 means that this was the last
        // task.
        if (running_.fetch_sub(1) == 1) running_.notify_all();
    };
    // Counted before the look at `stopping_`, so that `stop_all` never misses a task that is about to start.
    running_.fetch_add(1);
    if (stopping_.stop_requested()) return finished();
    const bool accepted = pool_.spawn([work = std::move(work), finished](std::stop_token) {
        work();
        finished();
    });
    // A stopping pool drops the task unrun.
    if (!accepted) finished();
}

// Refuses new tasks first, then stops each tab's translation, then waits. With three tasks
// running, the falls to 2 and 1 wake nobody; the fall to 0 does. It must not be called from a task
// of `spawn`, which would wait for itself.
void Reading::stop_all() {
    stopping_.request_stop();
    for (const auto& tab : tabs_.all()) {
        tab->reading.with([](ReadingState& state) {
            if (state.translation) state.translation->stop.request_stop();
        });
    }
    while (const int now = running_.load()) running_.wait(now);
}

void Reading::on_page_event(const platform::PageEvent& event) {
    using Kind = platform::PageEventKind;
    const auto id = tab_of_page_label(event.label);
    if (!id) return;
    if (event.kind == Kind::LoadStarted) {
        const auto tab = tabs_.open(*id);
        if (!tab) return;
        // A new document: what the reader and the translation did to the last one is gone with it.
        tab->reading.with([](ReadingState& state) {
            // The number marks the results of work begun on an earlier document:
            // `check_readerable` compares it before setting a flag, and the count of sent texts
            // belongs to one number.
            ++state.document;
            state.load_uncommitted = true;
            state.reader = false;
            if (state.translation) {
                // Copies of the job held by running tasks share the old source and stop. The new
                // source goes only into the stored job, which stays, so the translation can go on
                // once the new page has loaded.
                state.translation->stop.request_stop();
                state.translation->stop = std::stop_source();
            }
        });
        // A check of the last document may have answered since the tab's flags were cleared for this one.
        flags_.set_reading_flags(*id, false, std::nullopt, std::nullopt);
        return;
    }
    // A failed load counts too: otherwise the mark would stay, and checks would be skipped until
    // another load.
    if (event.kind == Kind::LoadCommitted || event.kind == Kind::LoadFinished || event.kind == Kind::LoadFailed) {
        if (const auto tab = tabs_.find(*id))
            tab->reading.with([](ReadingState& state) { state.load_uncommitted = false; });
    }
    const bool loaded = event.kind == Kind::LoadFinished && !event.url.empty();
    // A mere change of title or address leads to a new check but never touches the translation.
    if (!loaded && event.kind != Kind::StateChanged) return;
    spawn_check(*id);
    if (!loaded) return;
    // A translation goes on over the pages of its site, and ends where the tab leaves it.
    auto job = job_of(*id);
    if (!job) return;
    if (host_of(event.url) != job->host) {
        // The translated document is already gone, so there is no original to bring back.
        drop_job(*id, false);
        return;
    }
    flags_.set_reading_flags(*id, std::nullopt, std::nullopt, true);
    // This copy was taken after the load's start replaced the stop source, so it isn't stopped
    // along with the last page's work.
    spawn_rest(*id, std::move(*job));
}

void Reading::on_page_message(const platform::PageMessage& message) {
    const auto id = tab_of_page_label(message.label);
    const auto& sent = message.message;
    if (!id || !sent.is_object() || !sent.contains("type") || !sent["type"].is_string()) return;
    const auto type = sent["type"].get<std::string>();
    if (type != "readerexit" && type != "readerprefs") return;
    const auto tab = tabs_.find(*id);
    if (!tab) return;
    // The test and the change share one lock, so a second exit message finds the reader closed and
    // is ignored. Preferences count only while the reader is shown.
    const bool shown = tab->reading.with([&](ReadingState& state) {
        if (!state.reader) return false;
        if (type == "readerexit") state.reader = false;
        return true;
    });
    if (!shown) return;
    if (type == "readerexit") return flags_.set_reading_flags(*id, std::nullopt, false, std::nullopt);
    const auto size = sent.value("size", Json());
    const auto theme = sent.value("theme", Json());
    if (!size.is_number_integer() || !theme.is_string()) return;
    const auto value = size.get<int64_t>();
    // A size outside this range is dropped whole, theme included, while one inside it is still
    // clamped to `max_reader_size`.
    if (value < 0 || value > 255) return;
    {
        std::lock_guard lock(mutex_);
        prefs_to_store_ = clamp_reader_prefs(value, theme.get<std::string>());
    }
    // Off the main loop; the latest wins, whichever task stores it.
    spawn([this] {
        // Held from the taking of the value until it is stored, so `latest_prefs`, which takes the
        // same lock, can't find the slot empty and the settings still old. It comes before
        // `mutex_` in both places. If two changes arrive before either task runs, the first stores
        // the later one and the second finds nothing.
        std::lock_guard writing(prefs_writing_);
        std::optional<ReaderPrefs> prefs;
        {
            std::lock_guard lock(mutex_);
            prefs = std::exchange(prefs_to_store_, std::nullopt);
        }
        if (!prefs) return;
        if (auto stored = settings_.set(prefs_key, dump_json(to_json(*prefs))); !stored) {
            reader_log.warn("[reader] 保存阅读偏好失败: {}", stored.error().text);
        }
    });
}

ReaderPrefs Reading::latest_prefs() {
    // A change still on its way to the settings is the one the person made last: a reader opened at once after
    // it shows that, not the one stored before.
    const std::lock_guard writing(prefs_writing_);
    {
        const std::lock_guard lock(mutex_);
        if (prefs_to_store_) return *prefs_to_store_;
    }
    return stored_prefs(settings_);
}

void Reading::spawn_check(TabId id) {
    const auto tab = tabs_.open(id);
    if (!tab) return;
    // A page's title and address change often while it loads: one check at a time is enough.
    if (tab->reading.with([](ReadingState& state) { return std::exchange(state.check_waiting, true); })) return;
    spawn([this, tab] {
        // Cleared before the check, not after it, so a change that comes during the script gets a
        // check of its own.
        tab->reading.with([](ReadingState& state) { state.check_waiting = false; });
        check_readerable(tab->id());
    });
}

void Reading::check_readerable(TabId id) {
    const auto tab = tabs_.find(id);
    if (!tab) return;
    // The reader's own view holds the article: the page underneath is what was checked. A load that isn't
    // committed shows the document that the tab is leaving.
    const auto document = tab->reading.with([](ReadingState& state) -> std::optional<uint64_t> {
        if (state.reader || state.load_uncommitted) return std::nullopt;
        return state.document;
    });
    if (!document) return;
    // Runs without the tab's lock, so a load may start meanwhile: if document 4 was noted and the
    // state now says 5, the test below fails and the answer is dropped.
    const auto found = pages_.run_script(tab_page_label(id), platform::ScriptWorld::Program, reader_check_script());
    if (!found || !found->is_boolean()) return;
    // Asked with the registry locked, where a load that starts meanwhile clears the flag too: that clearing lands
    // after this, or this finds the new document and sets nothing.
    flags_.set_reading_flags(id, found->get<bool>(), std::nullopt, std::nullopt, [&] {
        return tab->reading.with([&](ReadingState& state) { return state.document == *document; });
    });
}

Status Reading::toggle_reader(TabId id, const ReaderLabels& labels, bool dark) {
    const auto tab = tabs_.open(id);
    if (!tab) return not_found("标签页不存在");
    const auto label = tab_page_label(id);
    const bool shown = tab->reading.with([](ReadingState& state) { return state.reader; });
    if (shown) {
        // When the script fails, its error is returned and the state still says that the reader is
        // open, so the next toggle tries to close it again.
        TRY(pages_.run_script(label, platform::ScriptWorld::Program, reader_close_script()));
        tab->reading.with([](ReadingState& state) { state.reader = false; });
        flags_.set_reading_flags(id, std::nullopt, false, std::nullopt);
        return {};
    }
    const auto prefs = latest_prefs();
    const auto opened = TRY(pages_.run_script(label, platform::ScriptWorld::Program,
                                              reader_open_script(to_json(labels), to_json(prefs), dark)));
    // No readable text was found: this also takes back an earlier check's answer that the page was
    // readable.
    if (!opened.is_object() || opened.value("ok", false) != true) {
        flags_.set_reading_flags(id, false, false, std::nullopt);
        return invalid_input("这个网页没有找到可以阅读的正文");
    }
    // From here on `on_page_message` listens to the reader's buttons; before this it ignores them.
    tab->reading.with([](ReadingState& state) { state.reader = true; });
    flags_.set_reading_flags(id, true, true, std::nullopt);
    return {};
}

// Starts a translation, or ends the one the tab has, whatever its language. The target is checked
// even when ending, and its length is limited because it becomes part of the model's instructions.
Status Reading::toggle_translation(TabId id, const std::string& target) {
    const auto language = std::string(trim(target));
    if (language.empty() || char_count(language) > max_target_chars) return invalid_input("目标语言不认识：{}", target);
    std::string url;
    std::shared_ptr<Tab> tab;
    {
        auto state = registry_.lock();
        const auto* record = state->find_tab(id);
        if (!record) return not_found("标签页不存在");
        url = record->url;
        tab = tabs_.open(id, *state);
    }
    if (job_of(id)) {
        drop_job(id, true);
        return {};
    }
    const Job job{.target = language, .host = host_of(url), .number = ++job_counter_};
    // The stored copy and the local one share one stop state, so `drop_job` reaches the batch that
    // runs below.
    tab->reading.with([&](ReadingState& state) { state.translation = job; });
    flags_.set_reading_flags(id, std::nullopt, std::nullopt, true);
    // The first batch runs within the call, so its failure reaches the person and the translation
    // is undone. Failures of the later batches are only logged.
    if (auto first = translate_batches(id, job, true); !first) {
        drop_job(id, true);
        return first;
    }
    spawn_rest(id, job);
    return {};
}

void Reading::spawn_rest(TabId id, Job job) {
    spawn([this, id, job = std::move(job)] {
        // The error of a job that was dropped or replaced meanwhile is nobody's concern, so the
        // number is compared before logging.
        if (auto rest = translate_batches(id, job, false); !rest && job_is_current(id, job.number)) {
            translate_log.warn("[translate] 标签 {} 的翻译没做完: {}", id, rest.error().text);
        }
    });
}

// Ends without an error when the job is stopped, the document's allowance is used up, or the page
// has no more texts to give.
Status Reading::translate_batches(TabId id, const Job& job, bool first_only) {
    const auto tab = tabs_.find(id);
    if (!tab) return {};
    const auto label = tab_page_label(id);
    const auto script = translate_collect_script(max_batch_segments, max_batch_chars, max_page_segments);
    while (!job.stop.stop_requested() && !stopping_.stop_requested()) {
        // How many more texts of the document the model may be sent.
        const auto [document, left] = tab->reading.with([](ReadingState& state) {
            const auto& sent = state.sent;
            if (sent.document != state.document) return std::pair{state.document, max_page_segments};
            // The inner minimum keeps the unsigned subtraction from wrapping: with a limit of 100
            // and 130 sent, it leaves 0.
            return std::pair{state.document, max_page_segments - std::min(sent.segments, max_page_segments)};
        });
        if (left == 0) return {};
        const auto batch = bounded_batch(TRY(pages_.run_script(label, platform::ScriptWorld::Program, script)), left);
        if (batch["segs"].empty()) return {};
        // Counted before the model is asked, so a failed request uses up the allowance too, and
        // switching the translation off and on doesn't renew it for the same document.
        tab->reading.with([&, document = document](ReadingState& state) {
            auto& sent = state.sent;
            if (sent.document != document) sent = {.document = document};
            sent.segments += batch["segs"].size();
        });
        TRY(translate_batch(id, job, batch));
        if (first_only) return {};
    }
    return {};
}

Status Reading::translate_batch(TabId id, const Job& job, const Json& batch) {
    std::vector<std::string> segments;
    for (const auto& segment : batch["segs"]) segments.push_back(segment.is_string() ? segment.get<std::string>() : "");
    const auto sent = with_unquoted_tags(std::move(segments));
    const llm::ChatRequest request{.profile_id = translation_profile(settings_.get_or(engine_key, "")),
                                   .messages = {{.role = "user", .content = dump_json(Json(sent))}},
                                   .system = fmt::format(fmt::runtime(translator_prompt), job.target),
                                   .disable_thinking = true};
    const auto answer = TRY(chat_.stream_chat(request, fmt::format("browser-translate-{}", id), job.stop.get_token()));
    // A stop is no failure: the caller gets success, and its loop then sees the stop.
    if (answer.stop_reason == "cancelled" || job.stop.stop_requested()) return {};
    const auto texts = translated_segments(answer);
    if (!texts) return custom_error("翻译模型的回答里没有译文列表");
    if (texts->size() != sent.size()) {
        translate_log.warn("[translate] 标签 {}：送去 {} 段，译回 {} 段，按顺序对上能对上的", id, sent.size(),
                           texts->size());
    }
    // Taken only after the model has answered, so switching off never waits for the model.
    // `drop_job` asks for the stop under the same lock: either this text is written first and then
    // restored, or the stop is seen here and nothing is written.
    const std::scoped_lock edits(page_edits_);
    if (job.stop.stop_requested()) return {};
    TRY(pages_.run_script(tab_page_label(id), platform::ScriptWorld::Program,
                          translate_apply_script(batch["ids"], Json(*texts))));
    return {};
}

// The answer is a copy that outlives the tab's lock, yet a stop asked through the stored job still
// reaches it.
std::optional<Reading::Job> Reading::job_of(TabId id) {
    const auto tab = tabs_.find(id);
    if (!tab) return std::nullopt;
    return tab->reading.with([](ReadingState& state) { return state.translation; });
}

bool Reading::job_is_current(TabId id, uint64_t number) {
    const auto job = job_of(id);
    return job && job->number == number;
}

void Reading::drop_job(TabId id, bool show_original) {
    const auto tab = tabs_.find(id);
    if (!tab) return;
    // Locked only when the page is to be edited; the page event handler passes false and so
    // doesn't wait behind another task's script. This lock comes before the tab's own.
    std::unique_lock<std::mutex> edits(page_edits_, std::defer_lock);
    if (show_original) edits.lock();
    const bool dropped = tab->reading.with([](ReadingState& state) {
        if (!state.translation) return false;
        state.translation->stop.request_stop();
        state.translation.reset();
        return true;
    });
    // The tab says it shows the original only once the page does.
    if (show_original) {
        (void)pages_.run_script(tab_page_label(id), platform::ScriptWorld::Program, translate_restore_script());
    }
    if (dropped) flags_.set_reading_flags(id, std::nullopt, std::nullopt, false);
}

// The handlers refer to `reading` itself, so it must live as long as the table can call them. Both
// toggles wait for page scripts, and the second also for the model's first answer.
void register_reading_commands(CommandTable& table, Reading& reading) {
    table.async(
        "browser_reader_toggle", {"id", "labels", "dark"},
        [&](TabId id, const ReaderLabels& labels, bool dark) { return reading.toggle_reader(id, labels, dark); });
    table.async("browser_translate_toggle", {"id", "target"},
                [&](TabId id, const std::string& target) { return reading.toggle_translation(id, target); });
}

}  // namespace tavik::browser
