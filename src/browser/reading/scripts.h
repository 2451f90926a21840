#pragma once

#include <string>

#include "base/json.h"

// The scripts that the reader and the translation run in a tab's page. Each is an expression whose value is JSON.
namespace tavik::browser {

/// True when the page holds an article: a block with enough paragraphs of text that are not mostly links.
std::string reader_check_script();
/// Shows the article in the reader's own layout, over a page that stays whole underneath: `{"ok": bool}`.
std::string reader_open_script(const Json& labels, const Json& prefs, bool dark);
/// Gives the page back as it was.
std::string reader_close_script();

/// The next texts to translate, at most so many and so long: `{"ids": [n…], "segs": [text…]}`, empty when none is
/// left.
std::string translate_collect_script(size_t max_segments, size_t max_chars, size_t max_total);
/// Puts translated texts in the place of the originals of those ids.
std::string translate_apply_script(const Json& ids, const Json& texts);
/// Every translated text back to the page's own.
std::string translate_restore_script();

}  // namespace tavik::browser
