// The signature pad page script in Chromium: strokes report the whole drawing as a PNG data URL into the
// pad's hidden input, "Clear" reports empty text, a stored image is kept under new strokes, the pixel
// buffer follows the display's pixel ratio, and touch draws without scrolling the page.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { artifactsDir, launchBrowser, newPage, startWeb } from "./support.mjs";

let web;
let browser;

before(async () => {
  web = await startWeb();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await web?.stop();
});

// Records every value the pads report, per input name and event type.
async function recordReports(page) {
  await page.evaluate(() => {
    window.reports = [];
    document.querySelectorAll("[data-signature-pad] input[type=hidden]").forEach((input) => {
      for (const type of ["input", "change"]) {
        input.addEventListener(type, () => window.reports.push({ name: input.name, type, value: input.value }));
      }
    });
  });
}

async function changes(page, name) {
  return page.evaluate((n) => window.reports.filter((r) => r.name === n && r.type === "change").map((r) => r.value), name);
}

async function stroke(page, canvas, from, to) {
  const box = await canvas.boundingBox();
  await page.mouse.move(box.x + from[0], box.y + from[1]);
  await page.mouse.down();
  await page.mouse.move(box.x + to[0], box.y + to[1], { steps: 12 });
  await page.mouse.up();
}

// The greatest alpha near each point (in display pixels of the canvas) of a reported image, and its size.
async function inkAt(page, canvasSelector, dataUrl, points) {
  return page.evaluate(
    async ({ selector, url, pts }) => {
      const image = new Image();
      image.src = url;
      await image.decode();
      const surface = document.createElement("canvas");
      surface.width = image.naturalWidth;
      surface.height = image.naturalHeight;
      const g = surface.getContext("2d");
      g.drawImage(image, 0, 0);
      const ratio = image.naturalWidth / document.querySelector(selector).clientWidth;
      const ink = pts.map(([x, y]) => {
        const d = g.getImageData(Math.round(x * ratio) - 3, Math.round(y * ratio) - 3, 7, 7).data;
        let max = 0;
        for (let i = 3; i < d.length; i += 4) max = Math.max(max, d[i]);
        return max;
      });
      return { ink, width: image.naturalWidth, height: image.naturalHeight };
    },
    { selector: canvasSelector, url: dataUrl, pts: points },
  );
}

test("two strokes report two images, the second holding both; Clear reports empty text", async () => {
  const page = await newPage(browser);
  const response = await page.goto(web.url + "/demo/signature-pad");
  assert.equal(response.status(), 200);
  const pad = page.locator("#engineer-pad");
  const canvas = pad.locator("canvas");
  await pad.getByText("Engineer signature *").waitFor();
  await pad.getByText("Draw signature above").waitFor();
  assert.equal(await pad.getByRole("button", { name: "Clear" }).isVisible(), false);
  const area = await canvas.evaluate((c) => ({ height: c.offsetHeight, cursor: getComputedStyle(c).cursor }));
  assert.deepEqual(area, { height: 160, cursor: "crosshair" });
  await recordReports(page);

  await stroke(page, canvas, [20, 40], [140, 60]);
  await stroke(page, canvas, [300, 110], [420, 130]);
  const reported = await changes(page, "engineerSignature");
  assert.equal(reported.length, 2, "one report per finished stroke");
  for (const value of reported) assert.match(value, /^data:image\/png;base64,/);
  assert.equal(await pad.locator("input[type=hidden]").inputValue(), reported[1]);

  const points = [[80, 50], [360, 120]];
  const first = await inkAt(page, "#engineer-pad canvas", reported[0], points);
  const second = await inkAt(page, "#engineer-pad canvas", reported[1], points);
  assert.ok(first.ink[0] > 128 && first.ink[1] === 0, `first image holds the first stroke only: ${first.ink}`);
  assert.ok(second.ink[0] > 128 && second.ink[1] > 128, `second image holds both strokes: ${second.ink}`);
  await pad.getByText("Signature captured").waitFor();

  mkdirSync(artifactsDir, { recursive: true });
  await page.locator("#demo-form").screenshot({ path: path.join(artifactsDir, "signature-pad.png") });

  await pad.getByRole("button", { name: "Clear" }).click();
  const afterClear = await changes(page, "engineerSignature");
  assert.equal(afterClear.length, 3);
  assert.equal(afterClear[2], "", "Clear reports empty text");
  assert.equal(await pad.locator("input[type=hidden]").inputValue(), "");
  await pad.getByText("Draw signature above").waitFor();
  assert.equal(await pad.getByRole("button", { name: "Clear" }).isVisible(), false);
  const blank = await canvas.evaluate((c) => {
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    return d.every((v) => v === 0);
  });
  assert.ok(blank, "the area is erased");
  assert.deepEqual(page.problems, []);
});

test("a stroke over a stored signature reports both the stored image and the stroke", async () => {
  const page = await newPage(browser);
  await page.goto(web.url + "/demo/signature-pad");
  const pad = page.locator("#tenant-pad");
  const canvas = pad.locator("canvas");
  await pad.getByText("Signature captured").waitFor();
  // The stored image is drawn into the area when the pad is first shown.
  await page.waitForFunction(() => {
    const c = document.querySelector("#tenant-pad canvas");
    const ratio = c.width / c.clientWidth;
    return c.getContext("2d").getImageData(Math.round((c.clientWidth / 4) * ratio), Math.round(80 * ratio), 1, 1).data[3] > 128;
  });
  await recordReports(page);
  // The stored 60 × 20 image has a bar across its middle; stretched, it crosses the middle of the area.
  const width = await canvas.evaluate((c) => c.clientWidth);
  await stroke(page, canvas, [width / 2 - 40, 20], [width / 2 + 40, 30]);
  const [value] = await changes(page, "tenantSignature");
  assert.match(value, /^data:image\/png;base64,/);
  const { ink } = await inkAt(page, "#tenant-pad canvas", value, [[width / 2, 25], [width / 4, 80], [width / 2, 140]]);
  assert.ok(ink[0] > 128, "the new stroke");
  assert.ok(ink[1] > 128, "the stored image");
  assert.equal(ink[2], 0, "nothing else");
  assert.deepEqual(page.problems, []);
});

test("the pixel buffer follows the pixel ratio and touch draws without scrolling", async () => {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 }, deviceScaleFactor: 2, hasTouch: true });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (err) => problems.push(err.message));
  await page.goto(web.url + "/demo/signature-pad");
  const canvas = page.locator("#engineer-pad canvas");
  await page.locator("#engineer-pad").getByText("Draw signature above").waitFor();
  const size = await canvas.evaluate((c) => ({ css: c.clientWidth, cssHeight: c.clientHeight, buffer: c.width, height: c.height }));
  assert.equal(size.buffer, size.css * 2);
  assert.equal(size.height, size.cssHeight * 2);
  await recordReports(page);

  const box = await canvas.boundingBox();
  const cdp = await context.newCDPSession(page);
  const at = (x, y) => [{ x: box.x + x, y: box.y + y }];
  await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: at(200, 140) });
  for (let i = 1; i <= 12; i++) {
    // Upwards, the way a finger scrolls a page down.
    await cdp.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: at(200 + i * 10, 140 - i * 10) });
  }
  await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });

  await page.waitForFunction(() => window.reports.some((r) => r.type === "change"));
  assert.equal(await page.evaluate(() => window.scrollY), 0, "the page did not scroll");
  const [value] = await changes(page, "engineerSignature");
  const image = await inkAt(page, "#engineer-pad canvas", value, [[260, 80], [100, 20]]);
  assert.equal(image.width, size.buffer, "the whole area at its pixel size");
  assert.equal(image.height, size.height);
  assert.ok(image.ink[0] > 128 && image.ink[1] === 0, `touch stroke drawn where the finger went: ${image.ink}`);
  assert.deepEqual(problems, []);
  await context.close();
});
