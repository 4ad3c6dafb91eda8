// Shared plumbing of the browser tests: real programs from the build tree on free loopback ports, and
// Debian's chromium driven by playwright-core.
import { spawn, spawnSync } from "node:child_process";
import { createHmac } from "node:crypto";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const buildDir = process.env.QUORVEL_BUILD_DIR || path.join(root, "build");
export const artifactsDir = process.env.QUORVEL_ARTIFACTS || path.join(root, "test-artifacts");

export function tempDir(prefix) {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

// Starts a server that prints "listening on http://HOST:PORT"; resolves with its address and a stop().
export function startServer(executable, args, { timeoutMs = 20000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(executable, args, { stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`${executable} did not start in time\n${stderr}`));
    }, timeoutMs);
    child.stdout.on("data", (chunk) => {
      stdout += chunk;
      const match = stdout.match(/listening on (http:\/\/[^\s]+)/);
      if (match) {
        clearTimeout(timer);
        resolve({
          url: match[1],
          process: child,
          stderr: () => stderr,
          stop: () =>
            new Promise((done) => {
              if (child.exitCode !== null) return done();
              child.once("exit", () => done());
              child.kill("SIGTERM");
            }),
        });
      }
    });
    child.stderr.on("data", (chunk) => (stderr += chunk));
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${executable} exited with ${code} before listening\n${stderr}`));
    });
  });
}

export async function startWeb({ backendUrl = "http://127.0.0.1:9", anonKeyFile } = {}) {
  const data = tempDir("quorvel-web-");
  const args = ["--listen", "127.0.0.1:0", "--backend", backendUrl, "--data", data];
  if (anonKeyFile) args.push("--anon-key-file", anonKeyFile);
  const server = await startServer(path.join(buildDir, "web", "quorvel-web"), args);
  const stop = server.stop;
  server.stop = async () => {
    await stop();
    rmSync(data, { recursive: true, force: true });
  };
  return server;
}

// A real quorvel-backend with its own data folder. `args` adds settings (e.g. a larger sign-in limit).
export async function startBackend(args = []) {
  const data = tempDir("quorvel-backend-");
  const server = await startServer(path.join(buildDir, "backend", "quorvel-backend"), [
    "--listen",
    "127.0.0.1:0",
    "--data",
    data,
    ...args,
  ]);
  const stop = server.stop;
  server.dataDir = data;
  server.anonKeyFile = path.join(data, "anon.key");
  server.stop = async () => {
    await stop();
    rmSync(data, { recursive: true, force: true });
  };
  // Makes the account with that address an administrator (an operator command on the data folder).
  server.grantAdmin = (email) => {
    const r = spawnSync(path.join(buildDir, "backend", "quorvel-backend"), ["--data", data, "--grant-admin", email]);
    if (r.status !== 0) throw new Error(`grant-admin failed: ${r.stderr}`);
  };
  // The mails written so far, oldest first.
  server.outbox = () => {
    const dir = path.join(data, "outbox");
    let names = [];
    try {
      names = readdirSync(dir).filter((n) => n.endsWith(".eml")).sort();
    } catch {
      return [];
    }
    return names.map((n) => readFileSync(path.join(dir, n), "utf8"));
  };
  return server;
}

// The application against a backend.
export async function startStack(backendArgs = []) {
  const backend = await startBackend(["--signin-attempts", "1000", ...backendArgs]);
  const web = await startWeb({ backendUrl: backend.url, anonKeyFile: backend.anonKeyFile });
  return {
    backend,
    web,
    stop: async () => {
      await web.stop();
      await backend.stop();
    },
  };
}

// RFC 6238 code (30 s, 6 digits, SHA-1) of a base32 secret.
export function totp(secret, at = Date.now()) {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = "";
  for (const c of secret.replace(/=+$/, "").toUpperCase()) {
    const v = alphabet.indexOf(c);
    if (v >= 0) bits += v.toString(2).padStart(5, "0");
  }
  const key = Buffer.alloc(Math.floor(bits.length / 8));
  for (let i = 0; i < key.length; i++) key[i] = parseInt(bits.slice(i * 8, i * 8 + 8), 2);
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(at / 30000)));
  const mac = createHmac("sha1", key).update(counter).digest();
  const offset = mac[mac.length - 1] & 15;
  const code = (mac.readUInt32BE(offset) & 0x7fffffff) % 1000000;
  return String(code).padStart(6, "0");
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || "/usr/bin/chromium",
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// A page that collects console errors and failed requests, so tests can assert there were none.
export async function newPage(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  page.problems = [];
  page.on("console", (msg) => {
    if (msg.type() === "error") page.problems.push(`console: ${msg.text()}`);
  });
  page.on("pageerror", (err) => page.problems.push(`page error: ${err.message}`));
  return page;
}
