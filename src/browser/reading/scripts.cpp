/*
 * Builds the JavaScript that runs in a tab's page for the reader view and for translation. The
 * functions only assemble text: fixed scripts get their parameters written in as JavaScript
 * literals, and whoever calls them runs the result. What the scripts must remember between runs
 * stays on the page's `window`, so it lasts only as long as that document. For translation,
 * collecting hands out numbered texts, applying brings translations back under the same numbers,
 * and restoring puts the first nodes back and forgets the numbers. The reader's opening script
 * likewise leaves behind the function that its closing script calls.
 */
#include "browser/reading/scripts.h"

#include <fmt/format.h>

namespace tavik::browser {
namespace {

/// Finds the article by the density of its paragraphs: each block scores the text of the paragraphs it holds
/// directly, less what of it is links, more for names that articles use, less for those of menus and comments.
constexpr std::string_view find_article = R"JS(
const tavikFindArticle = () => {
  const good = /article|content|entry|main|post|story|text|body/i;
  const bad = /comment|footer|header|menu|nav|sidebar|share|related|promo|banner|ad-|social/i;
  const textOf = (el) => (el.textContent || '').replace(/\s+/g, ' ').trim();
  const linkShare = (el) => {
    const all = textOf(el).length || 1;
    let links = 0;
    for (const a of el.querySelectorAll('a')) links += textOf(a).length;
    return links / all;
  };
  const scores = new Map();
  for (const p of document.body ? document.body.querySelectorAll('p, pre, blockquote') : []) {
    const text = textOf(p);
    if (text.length < 25) continue;
    const parent = p.parentElement;
    if (!parent) continue;
    const score = 1 + (text.match(/[,，。、]/g) || []).length + Math.min(text.length / 100, 3);
    scores.set(parent, (scores.get(parent) || 0) + score);
    const grand = parent.parentElement;
    if (grand) scores.set(grand, (scores.get(grand) || 0) + score / 2);
  }
  let best = null, bestScore = 0;
  for (const [el, raw] of scores) {
    const names = `${el.id} ${el.className}`;
    let score = raw * (1 - linkShare(el));
    if (good.test(names) || el.matches('article, main')) score *= 1.25;
    if (bad.test(names)) score *= 0.3;
    if (score > bestScore) { best = el; bestScore = score; }
  }
  if (!best) return null;
  const paragraphs = [...best.querySelectorAll('p')].filter((p) => textOf(p).length >= 25).length;
  return paragraphs >= 3 && textOf(best).length >= 500 ? best : null;
};
)JS";

// Calls `tavikFindArticle`, so that script must come before it. With no article it answers `ok:
// false` and leaves the page untouched; with the reader already open it answers `ok: true` and
// changes nothing. The article is a stripped copy, shown in a shadow root so that the page's style
// rules don't reach it. The page's real body is taken out whole and held by the close function,
// which puts it back with the root's style and the scroll position. A size of 9 is cut to 6, the
// last entry, 28px. Theme `auto` follows `dark` but is still reported as `auto`.
constexpr std::string_view reader_open = R"JS(
(() => {
  if (window.__tavikReader) return { ok: true };
  const article = tavikFindArticle();
  if (!article) return { ok: false };
  const labels = __LABELS__, prefs = __PREFS__, dark = __DARK__;
  // Taken before the reader colours the page's root, to be given back as it was.
  const rootStyle = document.documentElement.getAttribute('style');
  const sizes = [14, 16, 18, 20, 22, 25, 28];
  const themes = { light: ['#ffffff', '#1f1f1f', '#1a5fb4'], sepia: ['#f4ecd8', '#433422', '#8a4b08'],
                   dark: ['#1e1e1e', '#dddddd', '#8ab4f8'] };
  const content = article.cloneNode(true);
  const dropped = 'script, style, noscript, iframe, object, embed, form, input, button, select, textarea, nav, aside,'
    + ' footer, [hidden], [aria-hidden="true"]';
  for (const el of content.querySelectorAll(dropped)) el.remove();
  const kept = new Set(['href', 'src', 'alt', 'title', 'colspan', 'rowspan']);
  for (const el of [content, ...content.querySelectorAll('*')]) {
    for (const attr of [...el.attributes]) if (!kept.has(attr.name)) el.removeAttribute(attr.name);
    if (el.hasAttribute('href')) {
      const href = el.href;
      if (/^https?:/i.test(href)) el.setAttribute('href', href); else el.removeAttribute('href');
    }
    if (el.hasAttribute('src')) {
      const src = el.src;
      if (/^(https?|data):/i.test(src)) el.setAttribute('src', src); else el.remove();
    }
  }
  const heading = (document.querySelector('h1') || {}).textContent || document.title;
  const firstHeading = content.querySelector('h1');
  if (firstHeading && firstHeading.textContent.trim() === heading.trim()) firstHeading.remove();

  const page = document.body;
  const body = document.createElement('body');
  body.setAttribute('style', 'all: initial; display: block; margin: 0; min-height: 100vh');
  const host = document.createElement('div');
  body.append(host);
  const root = host.attachShadow({ mode: 'open' });
  root.innerHTML = `<style>
    :host { all: initial; display: block; min-height: 100vh; }
    .page { min-height: 100vh; }
    .bar { position: sticky; top: 0; display: flex; gap: 6px; justify-content: center; padding: 8px;
           background: inherit; border-bottom: 1px solid rgba(127,127,127,.3); font: 13px system-ui, sans-serif; }
    .bar button { font: inherit; padding: 4px 10px; border-radius: 6px; border: 1px solid rgba(127,127,127,.5);
                  background: transparent; color: inherit; cursor: pointer; }
    .bar button[aria-pressed="true"] { border-color: currentColor; font-weight: 600; }
    article { max-width: 42em; margin: 0 auto; padding: 24px 20px 64px; line-height: 1.7;
              font-family: Georgia, "Noto Serif CJK SC", "Noto Serif", serif; }
    h1.title { font-size: 1.8em; line-height: 1.3; margin: 0 0 .8em; }
    img, video, figure { max-width: 100%; height: auto; }
    pre { white-space: pre-wrap; overflow-x: auto; }
    a { color: var(--link); }
  </style><div class="page"><div class="bar"></div><article><h1 class="title"></h1><div class="text"></div></article></div>`;
  const shown = root.querySelector('.page');
  root.querySelector('.title').textContent = heading.trim();
  root.querySelector('.text').append(content);
  const state = { size: Math.min(Math.max(prefs.size | 0, 0), sizes.length - 1), theme: prefs.theme || 'auto' };
  const bar = root.querySelector('.bar');
  const post = (message) => { try { window.tavikPage.postMessage(message); } catch (e) {} };
  const apply = () => {
    const theme = state.theme === 'auto' ? (dark ? 'dark' : 'light') : state.theme;
    const [background, text, link] = themes[theme] || themes.light;
    shown.style.background = background;
    shown.style.color = text;
    shown.style.setProperty('--link', link);
    shown.style.fontSize = `${sizes[state.size]}px`;
    document.documentElement.style.background = background;
    for (const button of bar.querySelectorAll('[data-theme]'))
      button.setAttribute('aria-pressed', String(button.dataset.theme === theme));
  };
  const changed = () => { apply(); post({ type: 'readerprefs', size: state.size, theme: state.theme }); };
  const button = (label, act, theme) => {
    const it = document.createElement('button');
    it.textContent = label;
    it.setAttribute('aria-label', label);
    if (theme) it.dataset.theme = theme;
    it.addEventListener('click', act);
    bar.append(it);
  };
  button(labels.smaller, () => { state.size = Math.max(state.size - 1, 0); changed(); });
  button(labels.larger, () => { state.size = Math.min(state.size + 1, sizes.length - 1); changed(); });
  button(labels.light, () => { state.theme = 'light'; changed(); }, 'light');
  button(labels.sepia, () => { state.theme = 'sepia'; changed(); }, 'sepia');
  button(labels.dark, () => { state.theme = 'dark'; changed(); }, 'dark');
  button(labels.exit, () => { window.__tavikReaderClose(); post({ type: 'readerexit' }); });
  apply();

  const scroll = [window.scrollX, window.scrollY];
  page.replaceWith(body);
  window.scrollTo(0, 0);
  window.__tavikReader = true;
  window.__tavikReaderClose = () => {
    if (!window.__tavikReader) return;
    body.replaceWith(page);
    if (rootStyle === null) document.documentElement.removeAttribute('style');
    else document.documentElement.setAttribute('style', rootStyle);
    window.scrollTo(scroll[0], scroll[1]);
    window.__tavikReader = false;
  };
  return { ok: true };
})()
)JS";

// May run at any time: it does nothing on a page where the reader was never opened, and the close
// function itself returns early once the page's body is back. The answer is `true` in every one of
// these cases, so it doesn't tell whether a reader was closed.
constexpr std::string_view reader_close = R"JS(
(() => { if (window.__tavikReaderClose) window.__tavikReaderClose(); return true; })()
)JS";

/// Each block of text becomes one text to translate; its inline elements become numbered tags so that the
/// translation keeps links and emphasis where they were: `<x id="N">…</x>` around a text, `<x id="N"/>` for one
/// without. What was there is kept, to be put back.
constexpr std::string_view translate_collect = R"JS(
(() => {
  const state = window.__tavikTranslation || (window.__tavikTranslation = { next: 1, blocks: new Map(), seen: new WeakSet(), tags: 1 });
  const skipped = 'script, style, noscript, code, pre, kbd, samp, textarea, input, select, svg, math, [translate="no"], .notranslate';
  const blocks = 'p, li, h1, h2, h3, h4, h5, h6, td, th, dt, dd, blockquote, figcaption, caption, summary, label, button, a, span, div';
  const ids = [], segs = [];
  let chars = 0;
  const hasLetters = (text) => /\p{L}/u.test(text);
  const ownText = (el) => [...el.childNodes].some((n) => n.nodeType === 3 && hasLetters(n.textContent));
  const inside = (el) => el.closest(skipped);
  const outOfBlocks = (el) => [...el.children].every((c) => !c.matches('p, li, h1, h2, h3, h4, h5, h6, td, th, div, ul, ol, table, blockquote, section, article'));
  for (const el of document.body ? document.body.querySelectorAll(blocks) : []) {
    if (segs.length >= __MAX_SEGMENTS__ || state.blocks.size >= __MAX_TOTAL__) break;
    if (state.seen.has(el) || inside(el) || !ownText(el) || !outOfBlocks(el)) continue;
    if (el.parentElement && el.parentElement.closest('[data-tavik-tr]')) continue;
    let text = '';
    const children = [];
    for (const node of el.childNodes) {
      if (node.nodeType === 3) { text += node.textContent.replace(/[<>&]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;' })[c]); continue; }
      if (node.nodeType !== 1) continue;
      const n = state.tags++;
      children.push([n, node]);
      const inner = node.matches(skipped) ? '' : (node.textContent || '').replace(/[<>&]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;' })[c]);
      text += inner.trim() ? `<x id="${n}">${inner}</x>` : `<x id="${n}"/>`;
    }
    text = text.replace(/\s+/g, ' ').trim();
    if (!text) break;
    // A text longer than a whole batch stays as the page has it: the program would not send it.
    if (text.length > __MAX_CHARS__) { state.seen.add(el); continue; }
    if (chars + text.length > __MAX_CHARS__) break;
    state.seen.add(el);
    const id = state.next++;
    state.blocks.set(id, { el, original: [...el.childNodes], children: new Map(children) });
    el.setAttribute('data-tavik-tr', String(id));
    ids.push(id);
    segs.push(text);
    chars += text.length;
  }
  return { ids, segs };
})()
)JS";

/// Reads the tags in either form, `<x id="N">` as collected or `<x id=N>` as sent, and builds the block again from
/// the translated texts and its own elements; an answer whose tags don't fit is shown as plain text.
constexpr std::string_view translate_apply = R"JS(
(() => {
  const state = window.__tavikTranslation;
  if (!state) return 0;
  const ids = __IDS__, texts = __TEXTS__;
  const decode = (text) => text.replace(/&lt;|&gt;|&amp;/g, (c) => ({ '&lt;': '<', '&gt;': '>', '&amp;': '&' })[c]);
  const build = (block, text) => {
    const out = [];
    const stack = [out];
    const pattern = /<x id="?(\d+)"?\s*(\/?)>|<\/x>/g;
    let at = 0, match;
    while ((match = pattern.exec(text))) {
      if (match.index > at) stack[stack.length - 1].push(document.createTextNode(decode(text.slice(at, match.index))));
      at = pattern.lastIndex;
      if (match[0] === '</x>') {
        if (stack.length === 1) return null;
        stack.pop();
        continue;
      }
      const original = block.children.get(Number(match[1]));
      if (!original) return null;
      if (match[2] === '/') { stack[stack.length - 1].push(original.cloneNode(true)); continue; }
      const copy = original.cloneNode(false);
      stack[stack.length - 1].push(copy);
      const inner = [];
      inner.element = copy;
      stack.push(inner);
      copy.__tavikInner = inner;
    }
    if (stack.length !== 1) return null;
    if (at < text.length) out.push(document.createTextNode(decode(text.slice(at))));
    const fill = (list) => { for (const node of list) if (node.__tavikInner) { node.append(...node.__tavikInner); fill(node.__tavikInner); } };
    fill(out);
    return out;
  };
  let done = 0;
  ids.forEach((id, i) => {
    const block = state.blocks.get(id);
    if (!block || typeof texts[i] !== 'string' || !block.el.isConnected) return;
    const nodes = build(block, texts[i]) || [document.createTextNode(decode(texts[i].replace(/<\/?x[^>]*>/g, '')))];
    block.el.replaceChildren(...nodes);
    done++;
  });
  return done;
})()
)JS";

// Puts back the very nodes that collecting set aside; applying shows only clones and new text
// nodes, so these were not rewritten by a translation. The marker attribute has to go too, because
// collecting passes over elements inside a marked one. Once the state is deleted, a later apply
// script finds none and returns 0, and a later collection starts again from id 1. The count covers
// all collected blocks, also those whose translation never arrived.
constexpr std::string_view translate_restore = R"JS(
(() => {
  const state = window.__tavikTranslation;
  if (!state) return 0;
  for (const block of state.blocks.values()) {
    block.el.replaceChildren(...block.original);
    block.el.removeAttribute('data-tavik-tr');
  }
  const count = state.blocks.size;
  delete window.__tavikTranslation;
  return count;
})()
)JS";

// Fills a script's placeholders in a copy, one name after the other in the order of the list.
// Values go in as they are, without quoting, so each must already be a valid JavaScript
// expression. A name must not be empty, since an empty one would match at every position and the
// loop would not end.
std::string replaced(std::string_view script, std::initializer_list<std::pair<std::string_view, std::string>> values) {
    std::string text(script);
    for (const auto& [name, value] : values) {
        // Replaces every occurrence, as a script may use a name more than once: `__MAX_CHARS__`
        // stands twice in the collecting script. The search goes on behind the inserted value, so
        // a value that contains its own placeholder is not replaced again without end.
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
            text.replace(at, name.size(), value);
        }
    }
    return text;
}

}  // namespace

// True when the page has a block that the reader would open, by the same search that opening uses.
// A paragraph of 250 characters with 4 commas scores 1 + 4 + 2.5 = 7.5 for its parent and 3.75 for
// its grandparent. The best block still needs three paragraphs of at least 25 characters and 500
// characters in all, otherwise the answer is false.
std::string reader_check_script() {
    // The search goes in as an argument, not as part of the format string, where its braces would
    // be read as fields. `!!` turns the element or null into a plain boolean, the script's final
    // value.
    return fmt::format("{}\n!!tavikFindArticle()", find_article);
}

// The search is put in front because the opening script calls it. Labels and preferences become
// JSON, which JavaScript reads as object literals. `dark` counts only while the theme is `auto`; a
// missing size becomes 0 and an unknown theme gets the light colours.
std::string reader_open_script(const Json& labels, const Json& prefs, bool dark) {
    return std::string(find_article) + replaced(reader_open, {{"__LABELS__", dump_json(labels)},
                                                              {"__PREFS__", dump_json(prefs)},
                                                              {"__DARK__", dark ? "true" : "false"}});
}

// Needs no search in front, as all it uses was left on `window` by the opening script. The
// toolbar's exit button calls the same close function but then also posts `readerexit`; this
// script posts nothing.
std::string reader_close_script() {
    return std::string(reader_close);
}

// Each run goes on where the last one stopped, since the page remembers the elements it has seen.
// `max_segments` and `max_chars` limit one run, `max_total` all blocks collected in the page so
// far. With 3000 characters, texts of 1400, 1200 and 600 give a batch of the first two, 2600; the
// third would make 3200, so it is left unmarked and opens the next batch. A single text of 3500 is
// marked as seen and never sent. Tags and escaped characters count towards the length.
std::string translate_collect_script(size_t max_segments, size_t max_chars, size_t max_total) {
    return replaced(translate_collect, {{"__MAX_SEGMENTS__", std::to_string(max_segments)},
                                        {"__MAX_CHARS__", std::to_string(max_chars)},
                                        {"__MAX_TOTAL__", std::to_string(max_total)}});
}

// `ids` and `texts` belong together by position. For `Read <x id=3>the guide</x>`, where 3 is a
// link, the block gets the text `Read ` and a clone of the link around `the guide`; `<x id=3/>`
// would clone the element with its content. An unknown number or an unbalanced tag makes the block
// plain text, with the tags cut out. A block that has left the page, or whose text is missing or
// not a string, is passed over and not counted in the result. Entities are decoded after the tags
// are split off, so an escaped `<` never becomes a tag.
std::string translate_apply_script(const Json& ids, const Json& texts) {
    return replaced(translate_apply, {{"__IDS__", dump_json(ids)}, {"__TEXTS__", dump_json(texts)}});
}

// Ends a translation in the page: apply scripts that run afterwards change nothing, as the blocks
// their ids name are gone. Running it twice, or with nothing collected, returns 0.
std::string translate_restore_script() {
    return std::string(translate_restore);
}

}  // namespace tavik::browser
