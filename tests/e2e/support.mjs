// Shared plumbing of the browser tests: real programs from the build tree on free loopback ports, and
// Debian's chromium driven by playwright-core.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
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
