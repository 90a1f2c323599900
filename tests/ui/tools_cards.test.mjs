// The single-tool cards in the page: each starts its own flow (the main view shows the flow's
// first log line), the Pioneer card says when there is nothing to put on a stick, and the cards
// that need the grid analyzer say so when it is missing. A real korvel_app on 127.0.0.1 with a
// temporary home; nothing leaves the machine.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage, serveApp, endApp, removeHome } from "./serve_app.mjs";

const running = [];
let home;

function run(cmd, args) {
  const r = spawnSync(cmd, args);
  assert.equal(r.status, 0, String(r.stderr));
}

// A home with a Mixxx library holding one playlist, "Late", the name of the set folder "Late".
function makeHome() {
  const dir = mkdtempSync(join(tmpdir(), "korvel-tools-ui-"));
  mkdirSync(join(dir, ".mixxx"), { recursive: true });
  const db = join(dir, ".mixxx/mixxxdb.sqlite");
  copyFileSync(join(process.env.KORVEL_SHARED_FIXTURES, "mixxx/mixxxdb-2.3.3-empty.sqlite"), db);
  run("sqlite3", [db, "INSERT INTO Playlists (name, position, hidden, date_created, date_modified, locked) " +
    "VALUES ('Late', 1, 0, datetime('now'), datetime('now'), 0)"]);
  mkdirSync(join(dir, "Late"));
  mkdirSync(join(dir, "stick"));
  run("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=3", join(dir, "Late/Tone.flac")]);
  return dir;
}

async function start(extraEnv) {
  const served = serveApp(process.env.KORVEL_APP, { ...process.env, HOME: home, XDG_DATA_HOME: "",
    KORVEL_HOST_MAP_STRICT: "1", ...extraEnv });
  const opened = await openPage(await served.url);
  running.push({ app: served.app, browser: opened.browser });
  await opened.page.click("#nav-tools");
  return opened.page;
}

before(() => { home = makeHome(); });

after(async () => {
  for (const { app, browser } of running) {
    await browser.close();
    await endApp(app);
  }
  removeHome(home);
});

test("each tool card starts its flow, and the Pioneer card runs only with playlists and a stick", async () => {
  const page = await start({});
  const set = join(home, "Late");
  const stick = join(home, "stick");
  const pioneer = page.locator(".card", { hasText: "Playlists to a Pioneer USB stick" });
  // Without a mounted stick (the usual case on a build machine) the card says so and Run stays off.
  const mounted = await page.evaluate(async () =>
    (await (await fetch("/api/list_usb", { method: "POST", body: "[]" })).json()).result);
  if (mounted.length === 0) {
    await pioneer.locator(".pioneer-empty:not([hidden])").waitFor();
    assert.match(await pioneer.locator(".pioneer-empty").textContent(), /No USB stick found — insert one/);
    assert.equal(await pioneer.locator("button", { hasText: "Run" }).isDisabled(), true);
  }

  const cards = [
    { name: "Master a folder", first: [`Folder: ${set}`] },
    { name: "Beat grids + cues", first: ["Set: Late"] },
    { name: "Export to rekordbox / Traktor / Serato", first: ["Set: Late"] },
    { name: "Playlists to a Pioneer USB stick", first: [`USB: ${stick}`, "Playlists: Late"] },
  ];
  for (const c of cards) {
    await page.click("#nav-tools");
    const card = page.locator(".card", { hasText: c.name });
    if (c.name.startsWith("Playlists")) {
      // What list_usb gives for a mounted stick, put in the card's list by hand.
      await card.locator(".pioneer-stick").evaluate((s, path) => s.add(new Option("STICK — 1.0 GB free", path)), stick);
      await card.locator(".pioneer-playlists").selectOption("Late");
      await card.locator("button", { hasText: "Run" }).evaluate((b) => { b.disabled = false; });
    } else {
      await card.locator("input").fill(set);
    }
    // Two flows open with the same line: only a line written after this click counts.
    await page.evaluate(() => { document.querySelector("#log").textContent = ""; });
    await card.locator("button", { hasText: "Run" }).click();
    // The log shows one line per element, after the line naming the job's log file.
    await page.waitForFunction((first) => [...document.querySelector("#log").children].map((d) => d.textContent)
      .join("\n").includes(first.join("\n")), c.first, { timeout: 60000 });
    assert.equal(await page.isVisible("#view-main"), true, c.name);
    await page.waitForSelector("#stop:disabled", { timeout: 120000 });
  }
});

test("without the grid analyzer its cards say it is not set up and offer no Run", async () => {
  const page = await start({ KORVEL_GRID_PROGRAM: join(home, "no-such-analyzer") });
  for (const name of ["Beat grids + cues", "Folder → rekordbox collection"]) {
    const card = page.locator(".card", { hasText: name });
    await card.locator(".tag").waitFor();
    assert.match(await card.textContent(), /The grid analyzer is not set up yet/, name);
    assert.equal(await card.locator("button", { hasText: "Run" }).count(), 0, name);
  }
});
