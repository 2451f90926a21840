/**
 * Ant Design writes the text of form labels, chosen options and cut table cells into `title` attributes, which the
 * browser shows as native tooltips over our styled ones and over the text being typed. None stays: where the whole of
 * a text matters, a styled tooltip shows it.
 */
export function dropNativeTitles(root: HTMLElement) {
  const sweep = (node: Node) => {
    if (!(node instanceof Element)) return;
    node.removeAttribute('title');
    for (const titled of node.querySelectorAll('[title]')) titled.removeAttribute('title');
  };
  new MutationObserver((changes) => {
    for (const change of changes) {
      if (change.type === 'attributes') (change.target as Element).removeAttribute('title');
      else change.addedNodes.forEach(sweep);
    }
  }).observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ['title'] });
  sweep(root);
}
