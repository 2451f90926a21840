(function () {
  var CODE = __CODE__;
__PRELUDE__
  var candidates = Array.prototype.filter.call(document.querySelectorAll('input'), function (el) {
    var t = typeOf(el);
    return visible(el) && (t === 'text' || t === 'tel' || t === 'number' || t === 'password');
  });
  var boxes = candidates.filter(function (el) { return el.maxLength === 1; });
  var chars = Array.from(CODE);
  if (boxes.length >= chars.length) {
    chars.forEach(function (c, i) { setValue(boxes[i], c, false); });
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
  if (field) setValue(field, CODE, false);
})();
