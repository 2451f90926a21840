(function () {
  var ACC = __ACC__;
  var PWD = __PWD__;
__PRELUDE__
  function userLike(el) {
    var t = typeOf(el);
    return t === 'text' || t === 'email' || t === 'tel' || t === 'number' || t === '';
  }
  eachDocument(function (d) {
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
    var user = null;
    for (var i = inputs.indexOf(p) - 1; i >= 0; i--) {
      if (visible(inputs[i]) && userLike(inputs[i])) { user = inputs[i]; break; }
    }
    if (!user) user = inputs.filter(function (el) { return visible(el) && userLike(el); })[0] || null;
    if (user && ACC !== null && ACC !== '') setVal(user, ACC);
    setVal(p, PWD);
    return true;
  });
})();
