// The real page in Debian's Chromium, driven by playwright-core, against a real korvel_app
// serving on 127.0.0.1 with a temporary home. Nothing leaves the machine.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, mkdirSync, readFileSync, copyFileSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage, serveApp, endApp, removeHome } from "./serve_app.mjs";

const APP = process.env.KORVEL_APP;
const FIXTURES = process.env.KORVEL_SHARED_FIXTURES;
let home, app, url, base, browser, page, release;

function tone(path, seconds) {
  const r = spawnSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
    `sine=f=440:d=${seconds}`, path]);
  assert.equal(r.status, 0, String(r.stderr));
}

async function settingsFile() {
  return JSON.parse(readFileSync(join(home, ".local/share/Korvel DJ/settings.json"), "utf8"));
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), "korvel-ui-"));
  mkdirSync(join(home, ".mixxx"), { recursive: true });
  copyFileSync(join(FIXTURES, "mixxx/mixxxdb-2.3.3-empty.sqlite"), join(home, ".mixxx/mixxxdb.sqlite"));
  mkdirSync(join(home, "in/Friday"), { recursive: true });
  tone(join(home, "in/Friday/One.mp3"), 2);
  mkdirSync(join(home, "in/Long"), { recursive: true });
  // A packs folder with one small pack, as the packs server would list it.
  const packs = join(home, "packs");
  mkdirSync(join(packs, "src/bin"), { recursive: true });
  writeFileSync(join(packs, "src/bin/hello"), "#!/bin/sh\necho hello\n");
  const tar = spawnSync("tar", ["-czf", join(packs, "tools-1.tar.gz"), "-C", join(packs, "src"), "bin"]);
  assert.equal(tar.status, 0, String(tar.stderr));
  const archive = readFileSync(join(packs, "tools-1.tar.gz"));
  writeFileSync(join(packs, "manifest.json"), JSON.stringify({ packs: [{
    name: "tools", version: "1", size: statSync(join(packs, "tools-1.tar.gz")).size, url: "tools-1.tar.gz",
    sha256: createHash("sha256").update(archive).digest("hex"), title: "Command-line tools", paths: ["bin"],
  }] }));
  // yt-dlp's release page: the same small program under every asset name, with its checksums.
  const program = "#!/bin/sh\necho 2031.02.03\n";
  const digest = createHash("sha256").update(program).digest("hex");
  const sums = ["yt-dlp", "yt-dlp_linux", "yt-dlp_linux_aarch64"].map((n) => `${digest}  ${n}\n`).join("");
  release = createServer((req, res) => res.end(req.url.endsWith("/SHA2-256SUMS") ? sums : program));
  await new Promise((resolve) => release.listen(0, "127.0.0.1", resolve));
  const served = serveApp(APP, { ...process.env, HOME: home, XDG_DATA_HOME: "", KORVEL_HOST_MAP_STRICT: "1",
    KORVEL_HOST_MAP: `github.com=http://127.0.0.1:${release.address().port}`, KORVEL_PACKS_URL: `file://${packs}`,
    // pip's package index: an address on this machine where nothing listens.
    PIP_INDEX_URL: "http://127.0.0.1:9/simple/", PIP_RETRIES: "0", PIP_DISABLE_PIP_VERSION_CHECK: "1" });
  app = served.app;
  url = await served.url;
  base = url.replace(/\/\?k=.*/, "");
  ({ browser, page } = await openPage(url));
});

after(async () => {
  await browser?.close();
  await endApp(app);
  release?.close();
  removeHome(home);
});

test("a request without the launch key is refused", async () => {
  const res = await fetch(`${base}/api/get_state`, { method: "POST", body: "[]" });
  assert.equal(res.status, 403);
  const page2 = await browser.newPage();
  const r = await page2.goto(base + "/");
  assert.equal(r.status(), 403);
  await page2.close();
});

test("the input box says what it understood", async () => {
  await page.fill("#input", join(home, "in/Friday"));
  await page.waitForFunction(() => document.querySelector("#chip").textContent.includes("local"));
  assert.equal(await page.inputValue("#set-name"), "Friday");
  await page.fill("#input", "https://youtu.be/abc\nBicep - Glue");
  await page.waitForFunction(() => document.querySelector("#chip").textContent.includes("links"));
  assert.match(await page.textContent("#chip"), /2 line\(s\)/);
  // A browser has no system pickers: their buttons stay hidden and typed paths do the work.
  assert.equal(await page.isVisible("#add-files"), false);
  assert.equal(await page.isVisible("#add-folder"), false);
});

test("a profile and a step changed in the dialog are saved", async () => {
  await page.click("#open-settings");
  // No ML environment here: the stem preset says every preset runs the built-in splitter.
  assert.equal(await page.isVisible("#stem-model-note"), true);
  assert.match(await page.textContent("#stem-model-note"), /^Built-in DSP splitter \(rough separation/);
  await page.click("#profile-cards .card:nth-child(2)");
  await page.waitForFunction(() => document.querySelector("#profile").value === "stems");
  assert.equal((await settingsFile()).opt_stems, true);
  await page.uncheck("#step-opt_master");
  await page.waitForFunction(() => document.querySelector("#profile").value === "custom");
  const saved = await settingsFile();
  assert.equal(saved.opt_master, false);
  assert.match(await page.textContent("#profile-desc"), /Custom: 13 of 14 steps on/);
  await page.click("#profile-cards .card:nth-child(1)");
  // The profile's answer redraws the dialog (and its fields): wait for it before typing.
  await page.waitForFunction(() => document.querySelector("#profile").value !== "custom");

  // A relative base folder is refused with the reason, and the field shows the stored one.
  const stored = (await settingsFile()).base_dir;
  await page.fill("#s-base_dir", "Music/Sets");
  await page.dispatchEvent("#s-base_dir", "change");
  await page.waitForSelector("#settings-error:not([hidden])");
  assert.match(await page.textContent("#settings-error"), /must be a full folder path/);
  assert.equal(await page.inputValue("#s-base_dir"), stored);
  assert.equal((await settingsFile()).base_dir, stored);
  await page.click("dialog button[value=close]");
});

test("a local set runs to the end with status, progress and log", async () => {
  await page.evaluate(() => fetch("/api/set_settings", { method: "POST", body: JSON.stringify([
    { opt_master: false, opt_bpm: false, opt_key: false, opt_covers: false, opt_energy: false,
      opt_replaygain: false, opt_harm: false, opt_warp: false }]) }));
  await page.fill("#input", join(home, "in/Friday"));
  await page.waitForFunction(() => document.querySelector("#chip").textContent.includes("local"));
  await page.click("#start");
  await page.waitForSelector("#result:not([hidden])", { timeout: 60000 });
  assert.match(await page.textContent("#result-text"), /^Done: .*Friday$/);
  assert.equal(await page.textContent("#status"), "Done.");
  assert.match(await page.textContent("#log"), /1 file\(s\) in the set folder/);
  assert.equal(await page.isDisabled("#start"), false);
  if (process.env.KORVEL_SCREENSHOT) await page.screenshot({ path: process.env.KORVEL_SCREENSHOT });
});

test("stop ends a running job and keeps what was finished", async () => {
  for (let i = 0; i < 6; i++) tone(join(home, `in/Long/T${i}.wav`), 90);
  await page.evaluate(() => fetch("/api/set_settings", { method: "POST", body: JSON.stringify([{ opt_master: true }]) }));
  await page.fill("#input", join(home, "in/Long"));
  await page.waitForFunction(() => document.querySelector("#chip").textContent.includes("local"));
  await page.click("#start");
  await page.waitForFunction(() => /Mastering/.test(document.querySelector("#status").textContent), null, { timeout: 60000 });
  await page.click("#stop");
  await page.waitForSelector("#result.stopped:not([hidden])", { timeout: 60000 });
  assert.match(await page.textContent("#log"), /Stopped — everything that was finished stays\./);
  assert.equal(await page.textContent("#status"), "Stopped.");
});

test("the folder → rekordbox tool enriches a copy and names it in the result", async () => {
  mkdirSync(join(home, "in/Crate"), { recursive: true });
  tone(join(home, "in/Crate/Loop.flac"), 3);
  await page.evaluate(() => fetch("/api/set_settings", { method: "POST", body: JSON.stringify([
    { opt_master: false, opt_warp: false }]) }));
  await page.click("#nav-tools");
  const card = page.locator(".card", { hasText: "Folder → rekordbox collection" });
  await card.locator("input").fill(join(home, "in/Crate"));
  await card.locator("button", { hasText: "Run" }).click();
  // The previous test's result stays on screen until this job's start event hides it.
  await page.waitForFunction(() => !document.querySelector("#result").hidden &&
    /Crate - rekordbox$/.test(document.querySelector("#result-text").textContent), null, { timeout: 60000 });
  assert.match(await page.textContent("#result-text"), /^Done: .*Crate - rekordbox$/);
  assert.match(await page.textContent("#log"), /Done\. Import into rekordbox:/);
  assert.ok(readFileSync(join(home, "in/Crate - rekordbox/rekordbox.xml"), "utf8").includes("Loop.flac"));
});

test("the Stems card splits a folder with the built-in splitter and Samples lists its stems", async () => {
  mkdirSync(join(home, "in/Stemset"), { recursive: true });
  tone(join(home, "in/Stemset/Song.mp3"), 4);
  await page.evaluate(() => fetch("/api/set_settings", { method: "POST", body: JSON.stringify([
    { opt_club: false, opt_export: false }]) }));
  await page.click("#nav-tools");
  const stems = page.locator(".stems-card");
  assert.match(await stems.textContent(), /Built-in DSP splitter/);
  assert.equal(await stems.locator(".stems-opt_club, .stems-opt_export").count(), 2);
  await stems.locator("input[placeholder='set folder']").fill(join(home, "in/Stemset"));
  await stems.locator(".stems-run").click();
  await page.waitForFunction(() => !document.querySelector("#result").hidden &&
    /Stemset$/.test(document.querySelector("#result-text").textContent), null, { timeout: 60000 });
  assert.match(await page.textContent("#log"), /1\/1 stem files made/);

  await page.click("#nav-tools");
  const samples = page.locator(".samples-card");
  await samples.locator("input[placeholder='set folder']").fill(join(home, "in/Stemset"));
  await samples.locator("input[placeholder='set folder']").dispatchEvent("change");
  await samples.locator(".samples-stems input[type=checkbox]").first().waitFor();
  assert.match(await samples.locator(".samples-stems").textContent(), /Song/);
});

test("the repair card rebuilds a folder's Mixxx playlist", async () => {
  await page.click("#nav-tools");
  const card = page.locator(".card", { hasText: "Repair a set's playlist" });
  await card.locator("input").fill(join(home, "in/Crate"));
  await card.locator("button", { hasText: "Run" }).click();
  await page.waitForFunction(() => !document.querySelector("#result").hidden &&
    /in\/Crate$/.test(document.querySelector("#result-text").textContent), null, { timeout: 60000 });
  assert.match(await page.textContent("#log"), /Playlist 'Crate' is back in the exact set order \(1 tracks\)/);
});

test("the Components card installs a listed pack and yt-dlp, and says why deemix could not be installed", async () => {
  await page.click("#nav-tools");
  const card = page.locator(".components-card");
  const pack = card.locator(".component", { hasText: "1 offered" });
  assert.match(await pack.textContent(), /tools/);
  await pack.locator("button.install").click();
  await page.waitForFunction(() => /^Done: tools$/.test(document.querySelector("#result-text").textContent),
    null, { timeout: 60000 });
  assert.match(await page.textContent("#log"), /Command-line tools installed\./);
  assert.equal(readFileSync(join(home, ".local/share/Korvel DJ/runtime/bin/hello"), "utf8"), "#!/bin/sh\necho hello\n");

  await page.click("#nav-tools");
  await card.locator(".component", { hasText: "1 installed" }).waitFor();
  assert.equal(await card.locator(".component", { hasText: "1 installed" }).locator("button").count(), 0);
  await card.locator(".component", { hasText: "yt-dlp" }).locator("button.install").click();
  // The pack's "Done: tools" is still shown until this job's own end replaces it.
  await page.waitForFunction(() => !document.querySelector("#result").hidden &&
    /yt-dlp/.test(document.querySelector("#log").textContent), null, { timeout: 60000 });
  assert.equal(await page.textContent("#result-text"), "Done: tools");
  assert.match(await page.textContent("#log"), /yt-dlp 2031\.02\.03 installed in/);
  await page.click("#nav-tools");
  const ytdlp = card.locator(".component", { hasText: "yt-dlp" });
  await ytdlp.locator(".component-detail", { hasText: "2031.02.03" }).waitFor();
  assert.match(await ytdlp.textContent(), /installed here: .*Korvel DJ\/tools\/yt-dlp/);
  assert.equal(await ytdlp.locator("button.install").textContent(), "Update");
  if (process.env.KORVEL_SCREENSHOT_TOOLS) await card.screenshot({ path: process.env.KORVEL_SCREENSHOT_TOOLS });

  assert.match(await card.textContent(), /deemix not installed · no token/);
  await card.locator(".component", { hasText: "Deezer" }).locator("button.install").click();
  await page.waitForFunction(() => !document.querySelector("#result").hidden &&
    document.querySelector("#status").textContent === "Finished without a result.", null, { timeout: 60000 });
  const log = await page.textContent("#log");
  assert.match(log, /Setting up the Deezer environment \(one-time, installing deemix\)…/);
  assert.match(log, /Could not install deemix\./);
  assert.match(log, /Not everything could be installed — see above\./);
});
