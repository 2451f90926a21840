(function () {
  var ACC = __ACC__;
  var PWD = __PWD__;
  function visible(el) {
    if (!el || el.disabled || el.readOnly) return false;
    var r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  }
  function typeOf(el) { return String(el.getAttribute('type') || 'text').toLowerCase(); }
  function userLike(el) {
    var t = typeOf(el);
    return t === 'text' || t === 'email' || t === 'tel' || t === 'number' || t === '';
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
    if (passwords.length === 0) {
      if (ACC === null || ACC === '') return false;
      var users = Array.prototype.filter.call(d.querySelectorAll('input'), function (el) {
        return visible(el) && userLike(el);
      });
      var chosen = users.filter(function (el) {
        return /username|email/i.test(el.getAttribute('autocomplete') || typeOf(el));
      })[0] || users.filter(function (el) {
        return /user|email|account|login/i.test([el.name, el.id, el.placeholder].join(' '));
      })[0] || (users.length === 1 ? users[0] : null);
      return setVal(chosen, ACC);
    }
    var p = passwords[0];
    var scope = p.form || d;
    var inputs = Array.prototype.slice.call(scope.querySelectorAll('input'));
    var at = inputs.indexOf(p);
    var user = null;
    for (var i = at - 1; i >= 0; i--) {
      if (visible(inputs[i]) && userLike(inputs[i])) { user = inputs[i]; break; }
    }
    if (!user) user = inputs.filter(function (el) { return visible(el) && userLike(el); })[0] || null;
    if (user && ACC !== null && ACC !== '') setVal(user, ACC);
    setVal(p, PWD);
    return true;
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
