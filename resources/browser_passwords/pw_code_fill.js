(function () {
  var CODE = __CODE__;
  function visible(el) {
    if (!el || el.disabled || el.readOnly) return false;
    var r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  }
  function typeOf(el) { return String(el.getAttribute('type') || 'text').toLowerCase(); }
  function setVal(el, value) {
    try { el.focus(); } catch (e) {}
    var proto = Object.getPrototypeOf(el);
    var desc = proto && Object.getOwnPropertyDescriptor(proto, 'value');
    if (desc && desc.set) desc.set.call(el, value); else el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
    try { el.dispatchEvent(new KeyboardEvent('keyup', { bubbles: true })); } catch (e) {}
    return true;
  }
  var candidates = Array.prototype.filter.call(document.querySelectorAll('input'), function (el) {
    var t = typeOf(el);
    return visible(el) && (t === 'text' || t === 'tel' || t === 'number' || t === 'password');
  });
  var boxes = candidates.filter(function (el) { return el.maxLength === 1; });
  var chars = Array.from(CODE);
  if (boxes.length >= chars.length) {
    chars.forEach(function (c, i) { setVal(boxes[i], c); });
    return;
  }
  var hint = /otp|totp|2fa|mfa|two.?factor|one.?time|verif|auth.?code|security.?code|验证码|动态码|校验码|安全码/i;
  var field = candidates.filter(function (el) { return /one-time-code/i.test(el.getAttribute('autocomplete') || ''); })[0] ||
    candidates.filter(function (el) {
      return hint.test(['name', 'id', 'placeholder', 'aria-label'].map(function (a) {
        return el.getAttribute(a) || '';
      }).join(' '));
    })[0] ||
    (candidates.indexOf(document.activeElement) >= 0 ? document.activeElement : null) ||
    (candidates.length === 1 ? candidates[0] : null);
  if (field) setVal(field, CODE);
})();
