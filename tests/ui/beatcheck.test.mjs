// The beat-check view in Debian's Chromium against a real korvel_app: a Mixxx playlist of
// generated click tracks, previews through a stand-in player, approvals into Mixxx and the
// files, a stand-in Mixxx refusing grid changes, and the real grid analyzer fixing cues.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import {
  mkdtempSync, mkdirSync, readFileSync, copyFileSync, rmSync, writeFileSync, chmodSync, readdirSync,
  existsSync, statSync, openSync, readSync, closeSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage, serveApp, endApp, removeHome } from "./serve_app.mjs";

const APP = process.env.KORVEL_APP;
const SEED = process.env.KORVEL_SEED_BEATCHECK;
const CLI = process.env.KORVEL_CLI;
const FIXTURES = process.env.KORVEL_SHARED_FIXTURES;
const MIXXX_NAME = `mixxx-ui-${process.pid}`;
let home, set, env, app, browser, page, standIn;

// 30 s at 120 bpm with its "1" at 0.5 s: a high accented click every bar, lower ones between.
function clickTrack(path) {
  const expr = "if(lt(mod(t-0.5,2),0.03),0.9*sin(2*PI*1500*t),if(lt(mod(t-0.5,0.5),0.03),0.4*sin(2*PI*700*t),0))";
  const r = spawnSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
    `aevalsrc='${expr}':s=44100:d=30`, "-ac", "2", "-b:a", "192k", path]);
  assert.equal(r.status, 0, String(r.stderr));
}

function fingerprint(path) {
  const size = statSync(path).size;
  const hash = createHash("sha1").update(String(size));
  const fd = openSync(path, "r");
  const read = (at, n) => {
    const buf = Buffer.alloc(n);
    return buf.subarray(0, readSync(fd, buf, 0, n, at));
  };
  hash.update(read(0, 1048576));
  if (size > 1114112) hash.update(read(size - 65536, 65536));
  closeSync(fd);
  return hash.digest("hex");
}

const row = (name) => `#bc-rows tr:has(td.name:text-is("${name}"))`;

async function selectRow(name) {
  await page.click(`${row(name)} td.name`);
  await page.waitForFunction((n) => document.querySelector("#bc-panel b")?.textContent === n, name);
}

// Waits until the cell `col` of the row named `name` shows `want`.
function waitCell(name, col, want, timeout = 30000) {
  return page.waitForFunction(([n, c, w]) => {
    const r = [...document.querySelectorAll("#bc-rows tr")].find((x) => x.querySelector(".name").textContent === n);
    return r?.querySelector(c)?.textContent === w;
  }, [name, col, want], { timeout });
}

async function panelButton(text) {
  await page.click(`#bc-panel button:text-is("${text}")`);
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), "korvel-bc-"));
  mkdirSync(join(home, ".mixxx"), { recursive: true });
  mkdirSync(join(home, "tmp"));
  mkdirSync(join(home, "bin"));
  copyFileSync(join(FIXTURES, "mixxx/mixxxdb-2.3.3-empty.sqlite"), join(home, ".mixxx/mixxxdb.sqlite"));
  set = join(home, "Music/BC Set");
  mkdirSync(set, { recursive: true });
  for (const n of ["Right", "Late", "Half", "Gone"]) clickTrack(join(set, `${n}.mp3`));
  // A player that notes what it was asked to play and plays until stopped.
  writeFileSync(join(home, "bin/ffplay"), `#!/bin/sh\nfor a; do f="$a"; done\necho "$f" >> "${home}/played"\nexec sleep 30\n`);
  chmodSync(join(home, "bin/ffplay"), 0o755);
  env = { ...process.env, HOME: home, XDG_DATA_HOME: "", TMPDIR: join(home, "tmp"),
    PATH: `${join(home, "bin")}:${process.env.PATH}`, KORVEL_MIXXX_PROCESS_NAME: MIXXX_NAME,
    KORVEL_HOST_MAP_STRICT: "1" };
  const seeded = spawnSync(SEED, [set, "Right.mp3:120:0.5:0.25", "Late.mp3:120:1.0:0",
    "Half.mp3:60:0.5:0", "Gone.mp3:120:0.5:0"], { env });
  assert.equal(seeded.status, 0, String(seeded.stderr) + String(seeded.stdout));
  rmSync(join(set, "Gone.mp3"));

  const served = serveApp(APP, env);
  app = served.app;
  const url = await served.url;
  ({ browser, page } = await openPage(url));
});

after(async () => {
  standIn?.kill("SIGKILL");
  await browser?.close();
  await endApp(app);
  removeHome(home);
});

async function openPlaylist() {
  await page.click("#nav-tools");
  await page.waitForSelector(".bc-playlists option[value='BC Set']", { state: "attached" });
  await page.selectOption(".bc-playlists", "BC Set");
  await page.click(".bc-card button:text-is('Open')");
  await page.waitForSelector("#view-bc:not([hidden]) #bc-rows tr");
}

const sessionFolders = () => readdirSync(join(home, "tmp")).filter((n) => n.startsWith("beatcheck-"));

test("a DJ checks, moves, approves and withdraws grids of a Mixxx playlist", async () => {
  await openPlaylist();
  assert.equal(await page.locator("#bc-rows tr").count(), 4);
  assert.equal(await page.getAttribute(`${row("Right")} td.cue`, "title"), "cues +0.25 beat off");
  assert.equal(await page.textContent(`${row("Late")} td.cue`), "");
  assert.equal(await page.textContent(`${row("Gone")} td.marks`), "missing");

  // Play: the stand-in gets a 12-s stereo WAV from the session's temporary folder.
  await selectRow("Late");
  await panelButton("▶ Play");
  await page.waitForFunction(() => document.querySelector("#bc-panel .preview-state").textContent === "playing");
  // "playing" comes as the player starts; it notes its file a moment later.
  // The shell creates the file before it writes the line: wait for the line itself.
  const played = () => (existsSync(join(home, "played")) ? readFileSync(join(home, "played"), "utf8").trim() : "");
  for (let i = 0; i < 100 && !played(); i++) await new Promise((r) => setTimeout(r, 50));
  const wav = played().split("\n").pop();
  assert.match(wav, /\/tmp\/beatcheck-[^/]+\/[^/]+\.wav$/);
  const head = readFileSync(wav).subarray(0, 44);
  assert.equal(head.readUInt16LE(22), 2);
  assert.equal(head.readUInt32LE(40), 12 * 44100 * 4);
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.querySelector("#bc-panel button.play").textContent === "▶ Play");

  await selectRow("Gone");
  await panelButton("▶ Play");
  await page.waitForSelector("#bc-error:not([hidden])");
  assert.match(await page.textContent("#bc-error"), /^file missing on disk: Gone\.mp3\nThe Mixxx row points/);

  // Late: one beat back. Half: double tempo.
  await selectRow("Late");
  await panelButton("−1");
  await page.waitForFunction(() => document.querySelector("#bc-panel .pending").textContent === "pending: shift -1 beat");
  await panelButton("✓ OK");
  await waitCell("Late", "td.ok", "✓");
  assert.equal(await page.textContent(`${row("Late")} td:nth-child(3)`), "0.500 s");
  await selectRow("Half");
  await panelButton("×2");
  await panelButton("✓ OK");
  await waitCell("Half", "td.ok", "✓");
  assert.equal(await page.textContent(`${row("Half")} td:nth-child(2)`), "120.00");
  if (process.env.KORVEL_SCREENSHOT_BEATCHECK) {
    await page.screenshot({ path: process.env.KORVEL_SCREENSHOT_BEATCHECK });
  }

  // With Mixxx open a grid change is refused and nothing is approved; no change passes.
  copyFileSync("/bin/sleep", join(home, "bin", MIXXX_NAME));
  chmodSync(join(home, "bin", MIXXX_NAME), 0o755);
  standIn = spawn(join(home, "bin", MIXXX_NAME), ["60"]);
  await selectRow("Right");
  await panelButton("+½");
  await panelButton("✓ OK");
  await page.waitForFunction(() => /^Locking the beatgrid failed:\n/.test(document.querySelector("#bc-error").textContent));
  assert.equal(await page.textContent(`${row("Right")} td.ok`), "");
  await panelButton("−½");
  await page.waitForFunction(() => document.querySelector("#bc-panel .pending").textContent === "no pending change");
  await panelButton("✓ OK");
  await waitCell("Right", "td.ok", "✓");
  const ended = new Promise((resolve) => standIn.on("exit", resolve));
  standIn.kill("SIGKILL");
  await ended;
  standIn = null;

  await selectRow("Half");
  await panelButton("Withdraw");
  await waitCell("Half", "td.ok", "");

  // The real analyzer places Right's cues on its grid again.
  await selectRow("Right");
  await panelButton("Fix cues");
  await waitCell("Right", "td.cue", "", 120000);

  assert.equal(sessionFolders().length, 1);
  await page.click("#bc-back");
  await page.waitForSelector("#view-tools:not([hidden])");
  assert.deepEqual(sessionFolders(), []);

  await openPlaylist();
  const ticks = await page.$$eval("#bc-rows tr", (rows) => rows.map((r) => [r.querySelector(".name").textContent, r.querySelector(".ok").textContent]));
  assert.deepEqual(Object.fromEntries(ticks), { Right: "✓", Late: "✓", Half: "", Gone: "" });
  await page.click("#bc-back");
});

test("approvals reach Mixxx's grid, the files and the journal", async () => {
  const out = join(home, "export");
  const r = spawnSync(CLI, ["export", "BC Set", "--out", out, "--no-serato", "--no-traktor"], { env });
  assert.equal(r.status, 0, String(r.stderr));
  const xml = readFileSync(join(out, "rekordbox.xml"), "utf8");
  const tempo = (name) => xml.match(new RegExp(`Location="[^"]*${name}\\.mp3"[\\s\\S]*?<TEMPO ([^>]*)/>`))[1];
  assert.match(tempo("Late"), /Inizio="0\.500"/);
  assert.match(tempo("Late"), /Bpm="120\.00"/);
  assert.match(tempo("Half"), /Bpm="120\.00"/);

  const tag = (name) => spawnSync("ffprobe", ["-v", "quiet", "-show_entries", "format_tags=BEATGRID_VERIFIED",
    "-of", "csv=p=0", join(set, `${name}.mp3`)], { encoding: "utf8" }).stdout.trim();
  assert.equal(tag("Late"), "1");
  assert.equal(tag("Right"), "1");
  assert.equal(tag("Half"), "");

  const journal = readFileSync(join(home, ".local/share/Korvel DJ/dizovaro-zed/events.jsonl"), "utf8");
  assert.equal(journal.includes(set), false, "no path in the journal");
  const events = journal.trim().split("\n").map((l) => JSON.parse(l));
  assert.deepEqual(events.map((e) => e.kind), ["verify", "verify", "verify", "unverify"]);
  // Each fingerprint is of the file as the event left it; Half changed again when withdrawn.
  assert.equal(events[0].track, fingerprint(join(set, "Late.mp3")));
  assert.match(events[1].track, /^[0-9a-f]{40}$/);
  assert.equal(events[2].track, fingerprint(join(set, "Right.mp3")));
  assert.equal(events[3].track, fingerprint(join(set, "Half.mp3")));
  assert.equal(events[0].ext, ".mp3");
  assert.equal(events[0].shift_beats, -1);
  assert.equal(events[1].tempo_factor, 2);
});

test("the drift card opens the set's beat check, whose scan labels the tracks", async () => {
  await page.click("#nav-tools");
  await page.waitForSelector(".drift-card");
  await page.fill(".drift-card input", set);
  await page.click(".drift-card button:text-is('Open folder')");
  await page.waitForSelector("#view-bc:not([hidden]) #bc-rows tr");
  assert.match(await page.textContent(".bc-title"), /BC Set/);
  await page.click(".bc-head button:text-is('⟲ Drift scan')");
  await page.waitForFunction(() => {
    const r = [...document.querySelectorAll("#bc-rows tr")].find((x) => x.querySelector(".name").textContent === "Late");
    return r?.querySelector("td.drift")?.textContent.startsWith("wobble ");
  }, null, { timeout: 60000 });
  // Stored in the file too: its comment block and its machine tag.
  const tags = spawnSync("ffprobe", ["-v", "quiet", "-show_entries", "format_tags=comment,DRIFT_SCAN",
    "-of", "json", join(set, "Late.mp3")], { encoding: "utf8" }).stdout;
  assert.match(tags, /⟲ wiebel \d+ms · drift \d+\.\d%/);
  assert.match(tags, /\\"wobble_rms_ms\\":/);
});
