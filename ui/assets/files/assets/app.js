// Entry script of every page: lifts the cloak that hides the page until styles and scripts are in,
// and tells the application when the device goes on- or offline.
(function () {
  "use strict";
  var cloak = document.getElementById("ssr-cloak");
  if (cloak) cloak.remove();

  function report(state) {
    try {
      navigator.sendBeacon && navigator.sendBeacon("/_app/network?state=" + state);
    } catch (e) {
      /* reporting is best effort */
    }
  }
  window.addEventListener("online", function () { report("online"); });
  window.addEventListener("offline", function () { report("offline"); });

  if (window.htmx) {
    window.htmx.config.allowEval = false;
    window.htmx.config.includeIndicatorStyles = false;
  }
})();
