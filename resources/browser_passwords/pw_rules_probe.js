(function () {
  var fields = Array.prototype.filter.call(document.querySelectorAll('input[type=password]'), function (el) {
    var r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && !el.disabled;
  });
  if (fields.length === 0) return JSON.stringify(null);
  var p = fields.filter(function (el) { return /new-password/i.test(el.autocomplete || ''); })[0] || fields[0];
  var texts = [];
  function add(text) {
    var t = String(text || '').replace(/\s+/g, ' ').trim();
    if (t && t.length <= 200 && texts.indexOf(t) < 0) texts.push(t);
  }
  add(p.placeholder);
  add(p.title);
  add(p.getAttribute('aria-label'));
  (p.getAttribute('aria-describedby') || '').split(/\s+/).forEach(function (id) {
    var el = id && document.getElementById(id);
    if (el) add(el.textContent);
  });
  Array.prototype.forEach.call(p.labels || [], function (label) { add(label.textContent); });
  var skip = ['INPUT', 'BUTTON', 'SCRIPT', 'STYLE', 'SELECT', 'TEXTAREA'];
  [p.parentElement, p.parentElement && p.parentElement.parentElement].forEach(function (level) {
    if (!level) return;
    Array.prototype.forEach.call(level.children, function (child) {
      if (child === p || child.contains(p) || skip.indexOf(child.tagName) >= 0) return;
      add(child.textContent);
    });
  });
  return JSON.stringify({
    minlength: p.minLength > 0 ? p.minLength : null,
    maxlength: p.maxLength > 0 && p.maxLength < 100000 ? p.maxLength : null,
    pattern: p.getAttribute('pattern'),
    texts: texts.slice(0, 8)
  });
})();
