  function visible(el) {
    if (!el || el.disabled || el.readOnly) return false;
    var r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  }
  function typeOf(el) { return String(el.getAttribute('type') || 'text').toLowerCase(); }
  // Through the prototype's setter, so that pages whose frameworks watch the value property see the change.
  function setValue(el, value, blur) {
    try { el.focus(); } catch (e) {}
    var proto = Object.getPrototypeOf(el);
    var desc = proto && Object.getOwnPropertyDescriptor(proto, 'value');
    if (desc && desc.set) desc.set.call(el, value); else el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
    try { el.dispatchEvent(new KeyboardEvent('keyup', { bubbles: true })); } catch (e) {}
    if (blur) { try { el.blur(); } catch (e) {} }
    return true;
  }
  function setVal(el, value) {
    if (!el || value === null) return false;
    return setValue(el, value, true);
  }
  function eachDocument(fillDoc) {
    if (fillDoc(document)) return;
    var frames = document.querySelectorAll('iframe');
    for (var i = 0; i < frames.length; i++) {
      try {
        var inner = frames[i].contentDocument;
        if (inner && fillDoc(inner)) return;
      } catch (e) {}
    }
  }
