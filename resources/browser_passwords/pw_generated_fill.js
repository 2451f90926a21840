(function () {
  var PWD = __PWD__;
  function visible(el) {
    if (!el || el.disabled || el.readOnly) return false;
    var r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  }
  function setVal(el, value) {
    if (!el || value === null) return false;
    try { el.focus(); } catch (e) {}
    var proto = Object.getPrototypeOf(el);
    var desc = proto && Object.getOwnPropertyDescriptor(proto, 'value');
    if (desc && desc.set) desc.set.call(el, value); else el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
    try { el.dispatchEvent(new KeyboardEvent('keyup', { bubbles: true })); } catch (e) {}
    try { el.blur(); } catch (e) {}
    return true;
  }
  function fillDoc(d) {
    var passwords = Array.prototype.filter.call(d.querySelectorAll('input[type=password]'), visible);
    passwords.forEach(function (p) { setVal(p, PWD); });
    return passwords.length > 0;
  }
  if (fillDoc(document)) return;
  var frames = document.querySelectorAll('iframe');
  for (var i = 0; i < frames.length; i++) {
    try {
      var inner = frames[i].contentDocument;
      if (inner && fillDoc(inner)) return;
    } catch (e) {}
  }
})();
