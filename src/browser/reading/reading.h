#pragma once

#include <atomic>
#include <mutex>
#include <stop_token>

#include "browser/reading/reading_flags.h"
#include "browser/tab.h"
#include "commands/command_table.h"
#include "llm/chat_exchange.h"
#include "platform/tab_pages.h"
#include "store/settings.h"

namespace tavik::browser {

/// The labels of the reader's toolbar, in the interface's language.
struct ReaderLabels {
    std::string smaller;
    std::string larger;
    std::string light;
    std::string sepia;
    std::string dark;
    std::string exit;
};
TAVIK_RECORD(ReaderLabels, smaller, larger, light, sepia, dark, exit)

/// The reader's text size (0 to 6) and theme ("auto", "light", "sepia" or "dark"), kept under `browser.reader.prefs`.
struct ReaderPrefs {
    uint32_t size = 2;
    std::string theme = "auto";
};
TAVIK_RECORD(ReaderPrefs, size, theme)

inline constexpr uint32_t max_reader_size = 6;

/// What a translation batch may hold: texts of a page, each with its inline elements as `<x id="N">…</x>` or
/// `<x id="N"/>`.
inline constexpr size_t max_batch_segments = 40;
inline constexpr size_t max_batch_chars = 3000;
/// A page of more text than this is translated only this far.
inline constexpr size_t max_page_segments = 2000;

/// What the program sends of a collecting script's answer, whatever the page made it: at most a batch's texts and
/// characters, no more than `page_left` texts, each text with its id, and none longer than a batch. `{ids, segs}`.
Json bounded_batch(const Json& answer, size_t page_left);

/// The texts of one request as the model gets them: `<x id="3"/>` becomes `<x id=3/>`, the blanks and the slash
/// kept.
std::vector<std::string> with_unquoted_tags(std::vector<std::string> segments);
/// The model's answer to a batch: a JSON list of texts, perhaps inside a fenced block; none when it holds no list.
std::optional<std::vector<std::string>> translated_segments(const llm::ChatResponse& answer);
/// The profile that `browser.translate_engine` names (`ai:<profile id>`); none is the active profile.
std::optional<std::string> translation_profile(std::string_view engine_setting);
/// A "readerprefs" message as stored: the size at most 6, an unknown theme "auto".
ReaderPrefs clamp_reader_prefs(int64_t size, std::string_view theme);

/// The reader view and page translation of the browser's tabs. Both run our own scripts in the tab's page, which
/// put the page back as it was when they are switched off.
class Reading {
public:
    /// What it keeps of a tab lives on the tab's object, and goes with the tab's page; what the tab's record shows
    /// of it is set through `flags`.
    Reading(TabRegistry& registry, TabTable& tabs, ReadingFlags& flags, platform::TabPages& pages,
            store::Settings& settings, TaskPool& pool, const llm::ChatExchange& chat);
    Reading(const Reading&) = delete;
    ~Reading();

    /// The reader on, in the tab's page, or off again.
    Status toggle_reader(TabId id, const ReaderLabels& labels, bool dark);
    /// Translated into `target` (a language's name or tag), or back to the page's own texts. The first batch is
    /// translated before this returns, so that a model that can't be reached is said at once; the rest follows.
    Status toggle_translation(TabId id, const std::string& target);
    /// Whether the page shows a text that the reader can show.
    void check_readerable(TabId id);
    /// Ends the translations that run in the background and waits for them; nothing starts again.
    void stop_all();

private:
    using Job = TranslationJob;

    void on_page_event(const platform::PageEvent& event);
    void on_page_message(const platform::PageMessage& message);
    void spawn_check(TabId id);
    /// Translates the page's texts, a batch at a time, until none is left or the job ends. False when the first
    /// batch failed.
    Status translate_batches(TabId id, const Job& job, bool first_only);
    Status translate_batch(TabId id, const Job& job, const Json& batch);
    std::optional<Job> job_of(TabId id);
    bool job_is_current(TabId id, uint64_t number);
    /// Ends the tab's translation; `show_original` also takes its texts back out of the page, which only a command
    /// may ask: it waits for the page, which a page's own event must never do.
    void drop_job(TabId id, bool show_original);
    void spawn_rest(TabId id, Job job);
    /// On the pool, counted, so that `stop_all` can wait for it; nothing starts once it has been called.
    void spawn(std::function<void()> work);
    /// The reader's preferences waiting to be stored, else the stored ones.
    ReaderPrefs latest_prefs();

    TabRegistry& registry_;
    TabTable& tabs_;
    ReadingFlags& flags_;
    platform::TabPages& pages_;
    store::Settings& settings_;
    TaskPool& pool_;
    const llm::ChatExchange& chat_;
    /// Guards the preferences waiting to be stored; no tab's state is locked under it.
    std::mutex mutex_;
    std::optional<ReaderPrefs> prefs_to_store_;
    /// Held from taking the latest preferences until they are stored, so that an older one never lands last.
    std::mutex prefs_writing_;
    /// Held while a translation's texts go into a page and while they are taken back out, so that a batch whose job
    /// ended never lands after the original is shown again.
    std::mutex page_edits_;
    std::atomic<uint64_t> job_counter_ = 0;
    std::stop_source stopping_;
    std::atomic<int> running_ = 0;
    Connection page_listening_;
    Connection message_listening_;
};

void register_reading_commands(CommandTable& table, Reading& reading);

}  // namespace tavik::browser
