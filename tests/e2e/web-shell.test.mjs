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

test("landing page leads visitors to sign-in and sign-up without console errors", async () => {
  const page = await newPage(browser);
  const response = await page.goto(web.url + "/");
  assert.equal(response.status(), 200);
  assert.equal(await page.title(), "Quorvel — Compliance Certificates for Tradesmen");
  await page.locator("header").getByRole("link", { name: "Sign in" }).waitFor();
  assert.equal(await page.locator("#ssr-cloak").count(), 0, "the entry script lifts the cloak");
  const hrefs = await page.locator("a").evaluateAll((as) => as.map((a) => a.getAttribute("href")));
  assert.ok(hrefs.includes("/login") && hrefs.includes("/signup"));
  const font = await page.evaluate(async () => {
    await document.fonts.ready;
    return document.fonts.check("600 16px Inter");
  });
  assert.ok(font, "Inter is served from the application itself");
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactsDir, "web-landing.png") });
  assert.deepEqual(page.problems, []);
});

test("an unknown deep path shows the not-found screen with a way home", async () => {
  const page = await newPage(browser);
  const response = await page.goto(web.url + "/jobs/123/no/such/thing");
  assert.equal(response.status(), 404);
  assert.equal(await page.title(), "Page Not Found | Quorvel");
  await page.getByRole("heading", { name: "Page not found" }).waitFor();
  await page.getByText("The page you're looking for doesn't exist or has been moved.").waitFor();
  await page.getByRole("link", { name: "Back to home" }).click();
  await page.waitForURL(web.url + "/");
  // The browser logs the document's own 404 status; nothing else may go wrong.
  const others = page.problems.filter((p) => !p.includes("status of 404"));
  assert.deepEqual(others, []);
});

test("HTML answers carry the content-security policy with a fresh nonce matching the cloak", async () => {
  const first = await fetch(web.url + "/");
  const second = await fetch(web.url + "/");
  const policy = first.headers.get("content-security-policy");
  assert.match(policy, /default-src 'self'/);
  assert.match(policy, /object-src 'none'/);
  assert.match(policy, /font-src 'self'(;|$)/);
  const nonce = policy.match(/'nonce-([^']+)'/)[1];
  assert.ok((await first.text()).includes(`id="ssr-cloak" nonce="${nonce}"`));
  assert.notEqual(second.headers.get("content-security-policy"), policy);
  const css = await fetch(web.url + "/assets/app.css");
  assert.equal(css.headers.get("content-type"), "text/css; charset=utf-8");
});

test("requests addressed to another host name are refused (DNS rebinding)", async () => {
  const { request } = await import("node:http");
  const status = await new Promise((resolve, reject) => {
    const url = new URL(web.url);
    const req = request({ host: url.hostname, port: url.port, path: "/", headers: { Host: `evil.example:${url.port}` } }, (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on("error", reject);
    req.end();
  });
  assert.equal(status, 421);
});
