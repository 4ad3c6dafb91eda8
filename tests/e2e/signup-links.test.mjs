// Sign-up with a referral link and an organisation chosen from the search, against a real backend.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, newPage, startStack } from "./support.mjs";

let stack;
let browser;
before(async () => {
  stack = await startStack();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await stack?.stop();
});

// Talks to the backend as a client of its own API would.
async function api(path, { method = "GET", token, body, prefer } = {}) {
  const key = (await import("node:fs")).readFileSync(stack.backend.anonKeyFile, "utf8").trim();
  const headers = { apikey: key, Authorization: `Bearer ${token || key}`, "Content-Type": "application/json" };
  if (path.startsWith("/rest/v1")) headers["Accept-Profile"] = headers["Content-Profile"] = "quorvel";
  if (prefer) headers.Prefer = prefer;
  const res = await fetch(stack.backend.url + path, { method, headers, body: body && JSON.stringify(body) });
  const text = await res.text();
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

test("a referral link and a chosen organisation go with the new account", async () => {
  // The referrer owns an organisation and a referral code.
  const owner = await api("/auth/v1/signup", {
    method: "POST",
    body: { email: `owner.${Date.now()}@example.com`, password: "password123", data: {} },
  });
  const token = owner.access_token;
  const uid = owner.user.id;
  await api("/rest/v1/users", {
    method: "POST",
    token,
    body: { uid, email: owner.user.email, display_name: "Olive Owner", role: "tradesman", country: "GB" },
  });
  const [org] = await api("/rest/v1/organisations?select=id", {
    method: "POST",
    token,
    prefer: "return=representation",
    body: { name: "Acme Heating Ltd", created_by_uid: uid, member_uids: [uid] },
  });
  await api("/rest/v1/referral_codes", { method: "POST", token, body: { user_id: uid, code: "OLIVE-7KQ2" } });

  const page = await newPage(browser);
  await page.goto(stack.web.url + "/signup?ref=%20olive-7kq2%20&role=landlord");
  await page.getByText("Referred by").waitFor();
  assert.equal(await page.locator(".referral-banner strong").innerText(), "Olive Owner");
  assert.equal(await page.getByLabel("I am a...").inputValue(), "landlord");
  assert.equal(await page.getByText("Your trade(s)").count(), 0, "trades are for tradesmen only");

  await page.getByLabel("Full name").fill("Newton New");
  await page.getByLabel("Email").fill(`new.${Date.now()}@example.com`);
  await page.getByLabel("Password").fill("password123");
  await page.getByPlaceholder("Search by company name...").fill("A");
  await page.getByPlaceholder("Search by company name...").fill("Acm");
  await page.getByRole("button", { name: "Acme Heating Ltd" }).click();
  await page.getByText("A request to join will be sent to the organisation admin for approval.").waitFor();
  await page.getByRole("button", { name: "Create account" }).click();
  await page.waitForURL(stack.web.url + "/");

  const requests = await api(`/rest/v1/org_join_requests?select=user_name,status&org_id=eq.${org.id}`, { token });
  assert.deepEqual(requests, [{ user_name: "Newton New", status: "pending" }]);
  const referrals = await api(`/rest/v1/referrals?select=referral_code,status&referrer_uid=eq.${uid}`, { token });
  assert.deepEqual(referrals, [{ referral_code: "OLIVE-7KQ2", status: "pending" }]);
  const notes = await api(`/rest/v1/notifications?select=title,link&user_id=eq.${uid}`, { token });
  assert.deepEqual(notes, [{ title: "Newton New wants to join Acme Heating Ltd", link: "/account" }]);
  assert.deepEqual(page.problems, []);
});
