// Sign-up, sign-in, sign-out, guards, password reset and the feedback dialog, in Chromium against
// quorvel-web and a real backend.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser, newPage, startStack, totp } from "./support.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

let counter = 0;
function uniqueEmail(prefix = "user") {
  counter += 1;
  return `${prefix}${counter}.${Date.now()}@example.com`;
}

// Each test starts signed out, whatever the one before it left behind.
async function ensureSignedOut(page, url) {
  await page.goto(url + "/login");
  if (new URL(page.url()).pathname !== "/login") await signOut(page);
}

async function signUp(page, url, { name = "Dave Smith", email, password = "password123", role, trades = [] }) {
  await ensureSignedOut(page, url);
  await page.goto(url + "/signup" + (role ? `?role=${role}` : ""));
  await page.getByLabel("Full name").fill(name);
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password").fill(password);
  for (const trade of trades) await page.getByText(trade, { exact: true }).click();
  await page.getByRole("button", { name: "Create account" }).click();
}

async function signIn(page, url, email, password = "password123") {
  await page.goto(url + "/login");
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password").fill(password);
  await page.getByRole("button", { name: "Sign in" }).click();
}

async function signOut(page) {
  await page.getByRole("button", { name: "Sign out" }).first().click();
  await page.waitForURL(/\/login$/);
}

describe("accounts", () => {
  let stack;
  before(async () => {
    stack = await startStack();
  });
  after(async () => {
    await stack?.stop();
  });

  test("a tradesman signs up and lands on the dashboard, signs out and back in", async () => {
    const page = await newPage(browser);
    const email = uniqueEmail("trade");
    await signUp(page, stack.web.url, { email, trades: ["Gas Engineer"] });
    await page.waitForURL(stack.web.url + "/");
    await page.getByRole("heading", { name: "Welcome, Dave Smith" }).waitFor();
    const nav = await page.locator(".header-nav a").allInnerTexts();
    assert.deepEqual(nav.map((t) => t.trim()), ["Dashboard", "Jobs", "Certificates", "Invoices", "Account"]);

    await page.goto(stack.web.url + "/login");
    await page.waitForURL(stack.web.url + "/"); // guest-only: signed in goes home
    await signOut(page);
    await signIn(page, stack.web.url, email);
    await page.waitForURL(stack.web.url + "/");
    await page.getByRole("heading", { name: "Welcome, Dave Smith" }).waitFor();
    await signOut(page);
    assert.deepEqual(page.problems, []);
  });

  test("a landlord sees the property-owner navigation", async () => {
    const page = await newPage(browser);
    await signUp(page, stack.web.url, { name: "Lena Lord", email: uniqueEmail("landlord"), role: "landlord" });
    await page.waitForURL(stack.web.url + "/");
    const nav = await page.locator(".header-nav a").allInnerTexts();
    assert.deepEqual(nav.map((t) => t.trim()), ["Dashboard", "Portfolio", "Properties", "Search", "Account"]);
    await signOut(page);
  });

  test("wrong password and duplicate address show their exact texts", async () => {
    const page = await newPage(browser);
    const email = uniqueEmail("dup");
    await signUp(page, stack.web.url, { email });
    await page.waitForURL(stack.web.url + "/");
    await signOut(page);

    await signIn(page, stack.web.url, email, "not-the-password");
    await page.getByText("Invalid email or password.").waitFor();
    await signIn(page, stack.web.url, uniqueEmail("nobody"), "whatever123");
    await page.getByText("Invalid email or password.").waitFor();

    await signUp(page, stack.web.url, { email });
    await page.getByText("An account with this email already exists. Please sign in instead.").waitFor();

    await page.goto(stack.web.url + "/signup");
    await page.getByLabel("Full name").fill("Short Pass");
    await page.getByLabel("Email").fill(uniqueEmail("short"));
    await page.getByLabel("Password").fill("1234567");
    await page.getByRole("button", { name: "Create account" }).click();
    await page.getByText("Password must be at least 8 characters.").waitFor();
  });

  test("a guarded address while signed out goes to sign-in, and sign-in lands on the dashboard", async () => {
    const page = await newPage(browser);
    const email = uniqueEmail("guard");
    await signUp(page, stack.web.url, { email });
    await page.waitForURL(stack.web.url + "/");
    await signOut(page);

    await page.goto(stack.web.url + "/jobs");
    await page.waitForURL(stack.web.url + "/login");
    await page.getByLabel("Email").fill(email);
    await page.getByLabel("Password").fill("password123");
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.waitForURL(stack.web.url + "/");

    await page.goto(stack.web.url + "/no/such/page");
    await page.getByRole("heading", { name: "Page not found" }).waitFor();
    await page.goto(stack.web.url + "/");
    await signOut(page);
  });

  test("the feedback dialog refuses nine characters and sends ten", async () => {
    const page = await newPage(browser);
    await signUp(page, stack.web.url, { email: uniqueEmail("feedback") });
    await page.waitForURL(stack.web.url + "/");
    await page.getByRole("button", { name: "Send feedback" }).click();
    const dialog = page.getByRole("dialog", { name: "Send feedback" });
    await dialog.waitFor();
    const send = dialog.getByRole("button", { name: "Send feedback" });
    await dialog.getByPlaceholder("Tell us what's on your mind...").fill("  123456789   ");
    assert.equal(await send.isDisabled(), true, "nine characters plus spaces cannot be sent");
    await dialog.getByText("Feature request").click();
    await dialog.locator(".star").nth(3).click();
    assert.equal(await dialog.getByRole("radio", { name: "4 stars" }).isChecked(), true);
    await dialog.locator(".star").nth(3).click();
    await page.waitForFunction(() => !document.querySelector("input[name=rating][value='4']").checked, null, {
      timeout: 2000,
    }); // a second click clears it
    await dialog.locator(".star").nth(3).click();
    await dialog.getByPlaceholder("Tell us what's on your mind...").fill("1234567890");
    assert.equal(await send.isDisabled(), false);
    await send.click();
    await dialog.getByText("Thanks!").waitFor();
    await dialog.getByText("Your feedback has been received.").waitFor();
    await dialog.waitFor({ state: "hidden", timeout: 5000 });
    await signOut(page);
    assert.deepEqual(page.problems, []);
  });

  test("a reset link from the outbox sets a new password", async () => {
    const page = await newPage(browser);
    const email = uniqueEmail("reset");
    await signUp(page, stack.web.url, { email, password: "old-password-1" });
    await page.waitForURL(stack.web.url + "/");
    await signOut(page);

    await page.getByRole("link", { name: "Forgot password?" }).click();
    await page.getByLabel("Email").fill(email);
    await page.getByRole("button", { name: "Send reset link" }).click();
    await page.getByText("Check your email for a password reset link.").waitFor();
    const mail = stack.backend.outbox().find((m) => m.includes(email));
    assert.ok(mail, "a reset mail was written");
    const token = mail.match(/token=([A-Za-z0-9_-]+)/)[1];
    await page.goto(`${stack.web.url}/reset-password?type=recovery&token=${token}`);
    await page.getByLabel("New password").fill("new-password-2");
    await page.getByRole("button", { name: "Set new password" }).click();
    await page.getByText("Your password has been changed.").waitFor();

    await signIn(page, stack.web.url, email, "old-password-1");
    await page.getByText("Invalid email or password.").waitFor();
    await signIn(page, stack.web.url, email, "new-password-2");
    await page.waitForURL(stack.web.url + "/");
    await signOut(page);
  });
});

describe("administrators", () => {
  let stack;
  before(async () => {
    stack = await startStack();
  });
  after(async () => {
    await stack?.stop();
  });

  test("an administrator without a verified factor sees MFA required; a non-administrator is sent home", async () => {
    const page = await newPage(browser);
    const email = uniqueEmail("nomfa");
    await signUp(page, stack.web.url, { email });
    await page.waitForURL(stack.web.url + "/");
    await page.goto(stack.web.url + "/admin/users");
    await page.waitForURL(stack.web.url + "/");

    stack.backend.grantAdmin(email);
    await signOut(page);
    await signIn(page, stack.web.url, email);
    await page.waitForURL(stack.web.url + "/");
    const nav = await page.locator(".header-nav a").allInnerTexts();
    assert.equal(nav.at(-1).trim(), "Admin");
    assert.equal(await page.locator(".bottom-bar a", { hasText: "Admin" }).count(), 0, "Admin is not in the bottom bar");
    await page.goto(stack.web.url + "/admin/users");
    await page.getByRole("heading", { name: "MFA required" }).waitFor();
    await page
      .getByText(
        "Admin access requires a verified TOTP factor. Set up two-factor authentication in your Account settings.",
      )
      .waitFor();
    await page.goto(stack.web.url + "/");
    await signOut(page);
  });

  test("an administrator enrols TOTP in account settings and then signs in through the code step", async () => {
    const page = await newPage(browser);
    const email = uniqueEmail("admin");
    await signUp(page, stack.web.url, { name: "Ada Admin", email });
    await page.waitForURL(stack.web.url + "/");
    stack.backend.grantAdmin(email);
    await signOut(page);
    await signIn(page, stack.web.url, email);
    await page.waitForURL(stack.web.url + "/");

    await page.goto(stack.web.url + "/account");
    const section = page.locator("#two-factor-section");
    await section.getByRole("button", { name: "Set up 2FA" }).click();
    await section.getByText("Setup key", { exact: true }).waitFor();
    await section.getByText(`Account name: ${email} · Issuer: Quorvel`).waitFor();
    const secret = (await section.locator("[data-setup-key]").innerText()).trim();
    const verify = section.getByRole("button", { name: "Verify and enable" });
    await section.getByLabel("Verification code").fill("12ab34");
    assert.equal(await section.getByLabel("Verification code").inputValue(), "1234", "letters are dropped");
    assert.equal(await verify.isDisabled(), true);
    await section.getByLabel("Verification code").fill(totp(secret));
    await verify.click();
    await section.getByText("Two-factor authentication is enabled").waitFor();
    await signOut(page);

    await signIn(page, stack.web.url, email);
    await page.getByText("Enter the 6-digit code from your authenticator app.").waitFor();
    await page.getByLabel("Verification code").fill("000000");
    await page.getByRole("button", { name: "Verify" }).click();
    await page.getByText("Invalid verification code. Please try again.").waitFor();
    // The enrolment used this time step's code; the next step's is within the allowed drift.
    await page.getByLabel("Verification code").fill(totp(secret, Date.now() + 30000));
    await page.getByRole("button", { name: "Verify" }).click();
    await page.waitForURL(stack.web.url + "/");
    await page.goto(stack.web.url + "/admin");
    await page.getByRole("heading", { name: "Administration" }).waitFor();
    await signOut(page);
    assert.deepEqual(page.problems, []);
  });
});
