/** The host that zoom is kept for, as the program keys it: without a leading "www."; empty for what is no web page. */
export function zoomHost(url: string) {
  try {
    const { protocol, hostname } = new URL(url);
    if (protocol !== 'http:' && protocol !== 'https:') return '';
    return hostname.replace(/^www\./, '');
  } catch {
    return '';
  }
}
