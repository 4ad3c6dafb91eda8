// Signature pads: a drawing area for every element marked data-signature-pad. Each finished stroke
// writes the whole area as a PNG data URL into the pad's hidden input and fires "input" and "change" on
// it; "Clear" writes empty text. The form around the pad posts the value to the application.
//
// Expected markup (rendered by the form engine):
//   <div class="signature-pad" data-signature-pad>
//     <label class="signature-pad__caption" for="ID">Caption *</label>
//     <canvas class="signature-pad__area" id="ID" role="img" aria-label="Caption"></canvas>
//     <div class="signature-pad__footer">
//       <span class="signature-pad__status" aria-live="polite"></span>
//       <button type="button" class="signature-pad__clear">Clear</button>
//     </div>
//     <input type="hidden" name="KEY" value="(data URL or empty)">
//   </div>
(function () {
  "use strict";

  var STATUS_INK = "Signature captured";
  var STATUS_EMPTY = "Draw signature above";

  function setUp(root) {
    if (root.dataset.signaturePadReady === "1") return;
    var canvas = root.querySelector("canvas");
    var input = root.querySelector('input[type="hidden"]');
    if (!canvas || !input) return;
    root.dataset.signaturePadReady = "1";
    var status = root.querySelector(".signature-pad__status");
    var clearButton = root.querySelector(".signature-pad__clear");
    var ctx = canvas.getContext("2d");

    var value = input.value || ""; // what the form holds: the last reported image, or the stored one
    var hasInk = false;
    var drawing = false;
    var sizedWidth = 0;
    var sizedHeight = 0;
    var pendingImage = null; // a stored image still loading

    function refresh() {
      var shown = hasInk || value !== "";
      if (status) status.textContent = shown ? STATUS_INK : STATUS_EMPTY;
      if (clearButton) clearButton.hidden = !shown;
    }

    function report(next) {
      value = next;
      input.value = next;
      input.dispatchEvent(new Event("input", { bubbles: true }));
      input.dispatchEvent(new Event("change", { bubbles: true }));
      refresh();
    }

    function applyPen() {
      ctx.lineWidth = 2;
      ctx.lineCap = "round";
      ctx.lineJoin = "round";
      ctx.strokeStyle = "#000000";
    }

    // Draws an image stretched to the displayed area, beneath whatever is already drawn.
    function drawStored(url) {
      if (url.indexOf("data:image/") !== 0) return;
      var image = new Image();
      pendingImage = image;
      image.onload = function () {
        if (pendingImage !== image) return;
        pendingImage = null;
        ctx.save();
        ctx.globalCompositeOperation = "destination-over";
        ctx.drawImage(image, 0, 0, sizedWidth, sizedHeight);
        ctx.restore();
        // Strokes finished while the image loaded were reported without it.
        if (hasInk && value !== url) report(canvas.toDataURL("image/png"));
      };
      image.onerror = function () {
        if (pendingImage === image) pendingImage = null; // left blank; the value stays in the form
      };
      image.src = url;
    }

    // Sizes the pixel buffer to the displayed size times the pixel ratio, so drawing uses display pixels.
    function size() {
      // The drawing surface is the area inside the border.
      var width = canvas.clientWidth;
      var height = canvas.clientHeight;
      if (width === 0 || height === 0 || (width === sizedWidth && height === sizedHeight)) return;
      var ratio = window.devicePixelRatio || 1;
      sizedWidth = width;
      sizedHeight = height;
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      applyPen();
      if (value !== "") {
        hasInk = true;
        drawStored(value);
      }
      refresh();
    }

    function point(event) {
      var rect = canvas.getBoundingClientRect();
      var source = event.touches && event.touches.length ? event.touches[0] : event;
      return { x: source.clientX - rect.left - canvas.clientLeft, y: source.clientY - rect.top - canvas.clientTop };
    }

    function start(event) {
      if (event.isPrimary === false) return; // a second finger does not start another stroke
      if (event.button !== undefined && event.button !== 0 && event.pointerType === "mouse") return;
      event.preventDefault();
      size();
      var p = point(event);
      drawing = true;
      ctx.beginPath();
      ctx.moveTo(p.x, p.y);
    }

    function move(event) {
      if (!drawing || event.isPrimary === false) return;
      event.preventDefault();
      var p = point(event);
      ctx.lineTo(p.x, p.y);
      ctx.stroke();
      hasInk = true;
    }

    function end() {
      if (!drawing) return;
      drawing = false;
      if (hasInk) report(canvas.toDataURL("image/png"));
    }

    function clear() {
      ctx.save();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      ctx.restore();
      pendingImage = null;
      hasInk = false;
      drawing = false;
      report("");
    }

    canvas.addEventListener("pointerdown", start);
    canvas.addEventListener("pointermove", move);
    canvas.addEventListener("pointerup", end);
    canvas.addEventListener("pointerleave", end);
    canvas.addEventListener("pointercancel", end);
    // Touch never scrolls the page while on the pad (touch-action: none does the same where supported).
    ["touchstart", "touchmove"].forEach(function (type) {
      canvas.addEventListener(type, function (event) { event.preventDefault(); }, { passive: false });
    });
    if (clearButton) clearButton.addEventListener("click", clear);

    if (window.ResizeObserver) {
      // Also catches a pad that was hidden when the page loaded (a later step of the form).
      new ResizeObserver(size).observe(canvas);
    }
    size();
    refresh();
  }

  function setUpAll(scope) {
    if (scope.matches && scope.matches("[data-signature-pad]")) setUp(scope);
    if (scope.querySelectorAll) scope.querySelectorAll("[data-signature-pad]").forEach(setUp);
  }

  function watch() {
    setUpAll(document);
    // Pads that arrive with partial page updates.
    new MutationObserver(function (records) {
      records.forEach(function (record) {
        record.addedNodes.forEach(function (node) {
          if (node.nodeType === 1) setUpAll(node);
        });
      });
    }).observe(document.body, { childList: true, subtree: true });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", watch);
  else watch();
})();
