// Watches the page's forms from a script world of its own and reports logins through the binding; it never changes
// nor blocks what the page does.
(function () {
  if (window.__tvCapture) return;
  window.__tvCapture = 1;
  var NAME = '__BINDING__';
  var doc = String(Math.random()).slice(2);
  var top = window.top === window;
  var queue = [];
  var binding = null;

  var USER_HINT = /user|login|account|email|e-mail|phone|mobile|uid|账号|帐号|用户名|手机|邮箱/i;
  var OTP_HINT = /otp|totp|2fa|mfa|two.?factor|one.?time|verif|auth.?code|security.?code|验证码|动态码|校验码|安全码/i;
  var OLD_HINT = /\b(old|current|original|previous)\b|(^|[_\-\s])(old|current)|(old|current)[_\-\s]?pass|旧密码|当前密码|原密码|现密码/i;
  var SIGNUP_ADDRESS = /sign[-_ ]?up|regist|join|create[-_ ]?account|\/reg\b|注册/i;

  function findBinding() {
    if (binding) return binding;
    var found = window[NAME];
    if (typeof found === 'function') binding = found;
    return binding;
  }
  function flush() {
    var send = findBinding();
    if (!send) return false;
    while (queue.length) {
      try { send(queue.shift()); } catch (e) {}
    }
    return true;
  }
  function post(message) {
    message.doc = doc;
    message.top = top;
    message.url = String(location.href);
    var text = JSON.stringify(message);
    if (findBinding()) {
      flush();
      try { binding(text); } catch (e) {}
    } else if (queue.length < 20) {
      queue.push(text);
    }
  }
  (function waitForBinding(left) {
    if (flush() || left <= 0) return;
    setTimeout(function () { waitForBinding(left - 1); }, 100);
  })(100);

  function typeOf(el) { return String(el.getAttribute('type') || 'text').toLowerCase(); }
  function isUserField(el) {
    if (!el || el.tagName !== 'INPUT') return false;
    var t = typeOf(el);
    return t === 'text' || t === 'email' || t === 'tel' || t === 'number';
  }
  function visible(el) {
    if (!el || el.disabled || !el.isConnected) return false;
    var r = el.getBoundingClientRect();
    if (r.width < 2 || r.height < 2) return false;
    var s = getComputedStyle(el);
    return s.visibility !== 'hidden' && s.display !== 'none' && s.opacity !== '0';
  }
  function hint(el) {
    return ['name', 'id', 'autocomplete', 'placeholder', 'aria-label']
      .map(function (a) { return el.getAttribute(a) || ''; }).join(' ');
  }
  function auto(el) { return el.getAttribute('autocomplete') || ''; }
  function scopeOf(el) {
    if (!el) return document;
    var form = el.form || (el.closest && el.closest('form'));
    return form || document;
  }
  function passwordFields(scope) {
    return Array.prototype.filter.call(scope.querySelectorAll('input[type=password]'), visible);
  }
  function before(a, b) { return !!(a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING); }

  function findUser(scope, password) {
    var candidates = Array.prototype.filter.call(scope.querySelectorAll('input'), function (el) {
      return isUserField(el) && visible(el) && el.value.trim() !== '';
    });
    for (var i = 0; i < candidates.length; i++) {
      if (/username|email/i.test(auto(candidates[i]))) return candidates[i];
    }
    var last = null;
    for (var j = 0; j < candidates.length; j++) {
      if (password && before(candidates[j], password)) last = candidates[j];
    }
    return last;
  }

  var lastKey = null;
  var lastAt = 0;
  var watchGeneration = 0;

  function capture(scope) {
    var filled = passwordFields(scope).filter(function (el) { return el.value !== ''; });
    if (filled.length === 0) {
      var users = Array.prototype.filter.call(scope.querySelectorAll('input'), function (el) {
        return isUserField(el) && visible(el) && el.value.trim() !== '';
      });
      for (var i = 0; i < users.length; i++) {
        var u = users[i];
        if (/username|email/i.test(auto(u)) || typeOf(u) === 'email' || USER_HINT.test(hint(u))) {
          post({ type: 'username', username: u.value.trim() });
          return;
        }
      }
      return;
    }
    var change = false;
    var signup = false;
    var reported;
    if (filled.length >= 2) {
      change = true;
      reported = filled.filter(function (el) { return /new-password/i.test(auto(el)); })[0] || filled[filled.length - 1];
      signup = !filled.some(function (el) { return /current-password/i.test(auto(el)) || OLD_HINT.test(hint(el)); });
    } else {
      reported = filled[0];
      signup = SIGNUP_ADDRESS.test(location.pathname + location.hash);
    }
    var user = findUser(scope, filled[0]);
    var username = user ? user.value.trim() : '';
    var key = reported.value + '\u0000' + username;
    var now = Date.now();
    if (key === lastKey && now - lastAt < 1500) return;
    lastKey = key;
    lastAt = now;
    post({ type: 'submit', change: change, signup: signup, username: username, password: reported.value });
    watchGone(reported);
  }

  function watchGone(field) {
    var generation = ++watchGeneration;
    var started = Date.now();
    (function check() {
      if (generation !== watchGeneration) return;
      if (!visible(field)) { post({ type: 'gone' }); return; }
      if (Date.now() - started >= 10000) return;
      setTimeout(check, 400);
    })();
  }

  document.addEventListener('submit', function (event) {
    try { capture(scopeOf(event.target)); } catch (e) {}
  }, true);
  document.addEventListener('keydown', function (event) {
    try {
      if (event.key !== 'Enter' || event.isComposing) return;
      var t = event.target;
      if (!t || t.tagName !== 'INPUT') return;
      if (typeOf(t) === 'password' || isUserField(t)) capture(scopeOf(t));
    } catch (e) {}
  }, true);
  document.addEventListener('click', function (event) {
    try {
      var t = event.target;
      var el = t && t.closest && t.closest('button, input[type=submit], input[type=button], [role=button], a');
      if (el) capture(scopeOf(el));
    } catch (e) {}
  }, true);

  function backgroundLink(event) {
    try {
      var background = (event.type === 'auxclick' && event.button === 1) ||
        (event.type === 'click' && event.button === 0 && (event.ctrlKey || event.metaKey));
      if (!background || event.shiftKey) return;
      var a = event.target && event.target.closest && event.target.closest('a[href]');
      if (!a) return;
      var href = typeof a.href === 'string' ? a.href : (a.href && a.href.baseVal) || '';
      if (href) post({ type: 'bglink', href: String(href) });
    } catch (e) {}
  }
  document.addEventListener('click', backgroundLink, true);
  document.addEventListener('auxclick', backgroundLink, true);

  function otpPresent() {
    var inputs = Array.prototype.filter.call(document.querySelectorAll('input'), visible);
    if (inputs.some(function (el) { return /one-time-code/i.test(auto(el)); })) return true;
    var boxes = inputs.filter(function (el) { return isUserField(el) && el.maxLength === 1; }).length;
    if (boxes >= 4 && boxes <= 8) return true;
    return inputs.some(function (el) {
      if (!isUserField(el) || typeOf(el) === 'email') return false;
      var shaped = (el.maxLength >= 4 && el.maxLength <= 8) || el.inputMode === 'numeric' ||
        typeOf(el) === 'tel' || typeOf(el) === 'number';
      return shaped && OTP_HINT.test(hint(el));
    });
  }
  var lastOtp = null;
  function reportOtp() {
    if (!top) return;
    var present = otpPresent();
    if (present === lastOtp) return;
    lastOtp = present;
    post({ type: 'otp', present: present });
  }

  function ready() {
    setTimeout(function () {
      try {
        if (top) post({ type: 'page', has_password: passwordFields(document).length > 0 });
        reportOtp();
      } catch (e) {}
    }, 1200);
    var pending = false;
    var observer = new MutationObserver(function () {
      if (pending) return;
      pending = true;
      setTimeout(function () { pending = false; try { reportOtp(); } catch (e) {} }, 500);
    });
    observer.observe(document.documentElement || document, {
      childList: true, subtree: true, attributes: true, attributeFilter: ['style', 'class', 'hidden'] });
    setTimeout(function () { observer.disconnect(); }, 120000);
  }
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', ready, { once: true });
  } else {
    ready();
  }
})();
