// The application in browser mode for the page tests: started on a free port, it prints the
// page's address with its per-launch key once it is serving.
// openPage then shows it in Debian's Chromium.
import { spawn } from "node:child_process";
import { rmSync } from "node:fs";
import { chromium } from "playwright-core";

export function serveApp(program, env) {
  const app = spawn(program, ["--serve", "--port", "0"], { env, stdio: ["ignore", "pipe", "inherit"] });
  const url = new Promise((resolve, reject) => {
    let out = "";
    app.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/\?k=[0-9a-f]+/);
      if (m) resolve(m[0]);
    });
    app.on("exit", (code) => reject(new Error(`korvel_app exited with ${code}`)));
  });
  return { app, url };
}

// Debian's Chromium on the app's page, once the page has drawn the state it asked for.
export async function openPage(url) {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  const page = await browser.newPage({ viewport: { width: 1200, height: 780 } });
  await page.goto(url);
  await page.waitForFunction(() => document.querySelector("#version").textContent.startsWith("v"));
  return { browser, page };
}

// Stops the application and waits until it is gone, so that nothing it still writes (logs,
// caches of a scan in progress) lands in a home the test is about to remove.
export async function endApp(app) {
  if (!app || app.exitCode !== null || app.signalCode !== null) return;
  const gone = new Promise((resolve) => app.once("exit", resolve));
  app.kill("SIGTERM");
  const late = setTimeout(() => app.kill("SIGKILL"), 10000);
  await gone;
  clearTimeout(late);
}

// The test's home, also when a child of the application was still closing a file in it.
export function removeHome(home) {
  if (home) rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
}
