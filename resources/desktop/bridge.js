// Runs at the start of each of our pages, in a block in which the program has declared `label`.
const channel = window.webkit.messageHandlers.tavik;

const invoke = async (command, args = {}) => {
  const answer = JSON.parse(await channel.postMessage(JSON.stringify({ command, args })));
  if ('error' in answer) throw answer.error;
  return answer.value;
};

const listen = (event, handler) => {
  const listener = ({ detail }) => handler(detail);
  window.addEventListener(`tavik:${event}`, listener);
  return () => window.removeEventListener(`tavik:${event}`, listener);
};

Object.defineProperty(window, '__TAVIK__', { value: Object.freeze({ label, invoke, listen }) });

// Links that ask for another window go to the user's own programs.
window.addEventListener('click', (event) => {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
  const link = event.composedPath().find((node) => node.nodeName?.toUpperCase() === 'A');
  if (!link?.href || (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey)) return;
  const url = new URL(link.href);
  if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
  event.preventDefault();
  invoke('plugin:opener|open_url', { url }).catch(() => {});
});
