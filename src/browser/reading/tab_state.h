#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

// What the reader and the translation keep for one tab.
namespace tavik::browser {

/// A translation of a tab's pages, which goes on over the pages of one host.
struct TranslationJob {
    std::string target;
    std::string host;
    std::stop_source stop;
    uint64_t number = 0;
};

struct ReadingState {
    /// The tab's document, numbered anew when a load starts or the page goes: a check's answer counts only for the
    /// document that it was asked of.
    uint64_t document = 0;
    /// The reader's view shows instead of the page.
    bool reader = false;
    /// A check of the page is waiting on the pool.
    bool check_waiting = false;
    /// A load has started whose new document isn't there yet: the page still shows the last one.
    bool load_uncommitted = false;
    std::optional<TranslationJob> translation;
    /// The texts sent of the document: a page is translated only so far, whatever it answers.
    struct Sent {
        uint64_t document = 0;
        size_t segments = 0;
    };
    Sent sent;

    /// The page went, and with it the reader and the translation's work on it.
    void page_closed() {
        ++document;
        load_uncommitted = false;
        reader = false;
        if (translation) translation->stop.request_stop();
        translation.reset();
    }
};

}  // namespace tavik::browser
