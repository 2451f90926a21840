(function () {
  var PWD = __PWD__;
__PRELUDE__
  // A new password and its confirmation both take it.
  eachDocument(function (d) {
    var passwords = Array.prototype.filter.call(d.querySelectorAll('input[type=password]'), visible);
    passwords.forEach(function (p) { setVal(p, PWD); });
    return passwords.length > 0;
  });
})();
