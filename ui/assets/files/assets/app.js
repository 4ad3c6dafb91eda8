// Page behaviour of every screen: lifts the cloak, reports the network state to the application, and a
// few presentation helpers driven by data attributes (no business rules live here).
(function () {
  "use strict";
  var cloak = document.getElementById("ssr-cloak");
  if (cloak) cloak.remove();

  function report(state) {
    try {
      if (navigator.sendBeacon) navigator.sendBeacon("/_app/network?state=" + state);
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

  function each(root, selector, fn) {
    Array.prototype.forEach.call((root || document).querySelectorAll(selector), fn);
  }

  // Busy labels: a submitted form's button shows its busy text ("Signing in...") and is disabled.
  document.addEventListener("submit", function (event) {
    var form = event.target;
    var button = event.submitter || form.querySelector("button[type=submit]");
    if (!button || !button.dataset.busyLabel || form.hasAttribute("hx-post")) return;
    button.dataset.idleLabel = button.textContent;
    setTimeout(function () {
      button.textContent = button.dataset.busyLabel;
      button.disabled = true;
    }, 0);
  });
  document.addEventListener("htmx:beforeRequest", function (event) {
    var form = event.target.closest ? event.target.closest("form") : null;
    var button = form && form.querySelector("button[type=submit][data-busy-label]");
    if (button) {
      button.dataset.idleLabel = button.textContent;
      button.textContent = button.dataset.busyLabel;
    }
  });
  document.addEventListener("htmx:afterRequest", function (event) {
    var form = event.target.closest ? event.target.closest("form") : null;
    var button = form && form.querySelector("button[type=submit][data-busy-label]");
    if (button && button.dataset.idleLabel) button.textContent = button.dataset.idleLabel;
  });

  // Code fields keep digits only, up to their length; buttons that need them wait for all of them.
  function refreshDigitButtons(root) {
    each(root, "[data-requires-digits]", function (button) {
      var form = button.closest("form");
      var field = form && form.querySelector("[name=" + button.dataset.requiresDigits + "]");
      var wanted = field ? parseInt(field.dataset.digitsOnly || "6", 10) : 6;
      button.disabled = !field || field.value.length !== wanted;
    });
  }
  document.addEventListener("input", function (event) {
    var field = event.target;
    if (field.dataset && field.dataset.digitsOnly) {
      var max = parseInt(field.dataset.digitsOnly, 10);
      var clean = field.value.replace(/\D/g, "").slice(0, max);
      if (clean !== field.value) field.value = clean;
      refreshDigitButtons(field.form || document);
    }
    if (field.dataset && field.dataset.minLength) refreshMinLength(field);
    if (field.name === "message" && field.form && field.form.id === "feedback-form") {
      var error = document.getElementById("feedback-error");
      if (error) { error.textContent = ""; error.hidden = true; }
    }
  });

  // The feedback message needs at least its minimum length (trimmed) before it can be sent.
  function refreshMinLength(field) {
    var button = field.form && field.form.querySelector("button[type=submit]");
    if (button) button.disabled = field.value.trim().length < parseInt(field.dataset.minLength, 10);
  }

  // Dialogs: open, close, close on Escape (native) and on a click outside the panel.
  document.addEventListener("click", function (event) {
    var opener = event.target.closest("[data-open-dialog]");
    if (opener) {
      var dialog = document.getElementById(opener.dataset.openDialog);
      if (dialog && dialog.showModal) {
        var url = dialog.querySelector("input[name=page_url]");
        if (url) url.value = location.href;
        dialog.showModal();
      }
      return;
    }
    if (event.target.closest("[data-close-dialog]")) {
      var open = event.target.closest("dialog");
      if (open) open.close();
      return;
    }
    if (event.target.tagName === "DIALOG") event.target.close();

    // Drawer.
    if (event.target.closest("[data-drawer-toggle]")) {
      var drawer = document.getElementById("drawer");
      if (drawer) drawer.hidden = !drawer.hidden;
      return;
    }
    if (event.target.closest("[data-drawer-close]") || event.target.closest(".drawer-link")) {
      var d = document.getElementById("drawer");
      if (d) d.hidden = true;
    }

    // Copy buttons show a check mark for 2 s.
    var copy = event.target.closest("[data-copy]");
    if (copy && navigator.clipboard) {
      navigator.clipboard.writeText(copy.dataset.copy).then(function () {
        copy.classList.add("copied");
        setTimeout(function () { copy.classList.remove("copied"); }, 2000);
      });
    }

    // Drop-down results close on a click elsewhere.
    each(document, "[data-close-on-outside]", function (list) {
      if (!list.contains(event.target)) list.innerHTML = "";
    });
  });

  // Star ratings: clicking the chosen star again clears the rating. A click on a star's label reaches
  // its radio button as a second click, so the state before the press is what counts.
  document.addEventListener("mousedown", function (event) {
    var star = event.target.closest && event.target.closest(".star");
    var input = star && star.querySelector("input");
    if (input) star.dataset.wasChecked = input.checked ? "1" : "0";
  }, true);
  document.addEventListener("click", function (event) {
    if (event.target.tagName !== "INPUT") return;
    var star = event.target.closest(".star");
    if (!star || star.dataset.wasChecked !== "1") return;
    var input = event.target;
    star.dataset.wasChecked = "0";
    setTimeout(function () { input.checked = false; }, 0);
  });

  // Loading indicators turn into "Taking longer than expected" after their threshold.
  function armLoading(root) {
    each(root, "[data-loading-threshold]", function (box) {
      if (box.dataset.armed) return;
      box.dataset.armed = "1";
      setTimeout(function () {
        var normal = box.querySelector(".loading-normal");
        var slow = box.querySelector(".loading-slow");
        if (normal) normal.hidden = true;
        if (slow) slow.hidden = false;
      }, parseInt(box.dataset.loadingThreshold, 10));
    });
  }

  // The splash reloads itself until the session has been read.
  function armReload(root) {
    each(root, "[data-reload-after]", function (el) {
      setTimeout(function () { location.reload(); }, parseInt(el.dataset.reloadAfter, 10));
    });
  }

  // A fragment that says so closes its dialog after a while ("Thanks!").
  function armAutoClose(root) {
    each(root, "[data-close-dialog-after]", function (el) {
      setTimeout(function () {
        var dialog = el.closest("dialog");
        if (dialog) dialog.close();
      }, parseInt(el.dataset.closeDialogAfter, 10));
    });
  }

  function arm(root) {
    armLoading(root);
    armReload(root);
    armAutoClose(root);
    refreshDigitButtons(root);
    each(root, "[data-min-length]", refreshMinLength);
  }
  document.addEventListener("htmx:afterSwap", function (event) { arm(event.target); });
  document.addEventListener("htmx:afterSettle", function (event) {
    var target = event.target;
    if (target && target.id === "feedback-error" && target.textContent) target.hidden = false;
  });
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", function () { arm(document); });
  else arm(document);
})();
