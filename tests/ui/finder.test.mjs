// The originals finder in the page: a set folder is scanned against local stand-ins of Genius and
// MusicBrainz, an excerpt is heard and stopped with Esc, and the ticked original is added as a
// set (stand-in yt-dlp and player; nothing leaves the machine).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage, serveApp, endApp, removeHome } from "./serve_app.mjs";

let home, set, app, browser, page, services;

function taggedTone(path, artist, title) {
  const r = spawnSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=330:d=6",
    "-metadata", `artist=${artist}`, "-metadata", `title=${title}`, "-b:a", "128k", path]);
  assert.equal(r.status, 0, String(r.stderr));
}

const song = (title, artist, year, url) => ({
  title, primary_artist: { name: artist }, release_date_components: { year }, url,
});

// Genius knows one of the two tracks; MusicBrainz answers "nothing found" for both.
function answer(url) {
  const u = new URL(url, "http://x");
  if (u.pathname === "/api/search/song") {
    const hits = u.searchParams.get("q").includes("Loop Song")
      ? [{ type: "song", result: { _type: "song", id: 11, title: "Loop Song" } }] : [];
    return { response: { sections: [{ type: "song", hits }] } };
  }
  if (u.pathname === "/api/songs/11") {
    return { response: { song: { song_relationships: [
      { relationship_type: "samples", songs: [song("Old Soul", "Vintage Band", 1972, "https://genius.com/old-soul")] },
      { relationship_type: "sampled_in", songs: [song("Later Tune", "Newer Act", 2019, "https://genius.com/later-tune")] },
    ] } } };
  }
  if (u.pathname === "/ws/2/recording") return { recordings: [] };
  return null;
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), "korvel-finder-ui-"));
  mkdirSync(join(home, ".mixxx"), { recursive: true });
  copyFileSync(join(process.env.KORVEL_SHARED_FIXTURES, "mixxx/mixxxdb-2.3.3-empty.sqlite"),
    join(home, ".mixxx/mixxxdb.sqlite"));
  set = join(home, "Music/Friday Set");
  mkdirSync(set, { recursive: true });
  taggedTone(join(set, "01 Loop.mp3"), "Modern Act", "Loop Song");
  taggedTone(join(set, "02 Plain.mp3"), "Other Act", "Plain Song");

  services = createServer((req, res) => {
    const body = answer(req.url);
    res.writeHead(body ? 200 : 404, { "Content-Type": "application/json" });
    res.end(JSON.stringify(body || { error: "not found" }));
  });
  await new Promise((r) => services.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${services.address().port}`;

  // yt-dlp makes a short tone wherever it is asked to (search listing, downloads, excerpts);
  // the player notes what it plays and plays until stopped.
  const bin = join(home, "bin");
  mkdirSync(bin);
  writeFileSync(join(bin, "yt-dlp"), `#!/bin/sh
case " $* " in *" --flat-playlist "*) printf 'id1\\tVintage Band - Topic\\t\\t200\\thttps://yt/id1\\tOld Soul\\n'; exit 0;; esac
fmt=mp3; out=""; prev=""
for a in "$@"; do case "$prev" in --audio-format) fmt="$a";; -o) out="$a";; esac; prev="$a"; done
# Calls without an output (--version from the Components card, probes) make no file.
[ -n "$out" ] || { echo 2031.01.01; exit 0; }
ffmpeg -nostdin -v error -y -f lavfi -i sine=d=8 -b:a 192k "\${out%.%(ext)s}.$fmt"
`);
  writeFileSync(join(bin, "ffplay"), `#!/bin/sh\nfor a; do f="$a"; done\necho "$f" >> "${home}/played"\nexec sleep 30\n`);
  chmodSync(join(bin, "yt-dlp"), 0o755);
  chmodSync(join(bin, "ffplay"), 0o755);

  const served = serveApp(process.env.KORVEL_APP, {
    ...process.env, HOME: home, XDG_DATA_HOME: "", KORVEL_HOST_MAP_STRICT: "1",
    KORVEL_HOST_MAP: `genius.com=${base},musicbrainz.org=${base}`,
    PATH: `${bin}:${process.env.PATH}`,
  });
  app = served.app;
  const url = await served.url;
  ({ browser, page } = await openPage(url));
});

after(async () => {
  await browser?.close();
  await endApp(app);
  services?.close();
  removeHome(home);
});

const played = () => (existsSync(join(home, "played")) ? readFileSync(join(home, "played"), "utf8").trim() : "");

test("a set's originals are found, heard and added as a set", async () => {
  await page.click("#nav-tools");
  await page.fill(".finder-card .sf-folder", set);
  await page.click(".finder-card .sf-open");
  await page.waitForSelector("#view-finder:not([hidden])");
  await page.waitForFunction(() => /record\(s\) found/.test(document.querySelector("#sf-status").textContent),
    null, { timeout: 60000 });
  assert.match(await page.textContent("#view-finder .bc-title"), /Friday Set/);

  // Rows per track in scan order; the sampling track is kept apart and cannot be ticked.
  const tracks = await page.$$eval(".sf-track", (ts) => ts.map((t) => t.textContent));
  assert.equal(tracks.length, 2);
  assert.match(tracks[0], /^Modern Act – Loop Song.*Vintage Band – Old Soul.*sample.*1972.*Sampled by.*Newer Act – Later Tune/);
  assert.match(tracks[1], /Other Act – Plain Song.*No samples found/);
  const original = ".sf-record:not(.sf-other)";
  assert.equal(await page.isDisabled(".sf-other input[type=checkbox]"), true);
  assert.equal(await page.isEnabled(`${original} input[type=checkbox]`), true);

  // An excerpt of the original plays through the player; Esc stops it.
  await page.click(`${original} .sf-play`);
  await page.waitForFunction((sel) => document.querySelector(sel).textContent === "■", `${original} .sf-play`,
    { timeout: 30000 });
  for (let i = 0; i < 100 && !played(); i++) await new Promise((r) => setTimeout(r, 50));
  assert.match(played(), /\/previews\/[0-9a-f]{16}\.m4a$/);
  await page.keyboard.press("Escape");
  await page.waitForFunction((sel) => document.querySelector(sel).textContent === "▶", `${original} .sf-play`);

  // Nothing ticked (and no comments asked for): the view says so and stays.
  await page.uncheck("#sf-annotate");
  await page.click("#sf-add");
  await page.waitForFunction(() => document.querySelector("#sf-error").textContent === "Tick at least one original to add.");
  assert.equal(await page.isVisible("#view-finder"), true);

  // Ticked: the job starts and the main view shows its log until the originals' set is done.
  await page.evaluate(() => fetch("/api/set_settings", { method: "POST", body: JSON.stringify([
    { opt_club: false, opt_replaygain: false, opt_covers: false }]) }));
  await page.check(`${original} input[type=checkbox]`);
  await page.fill("#sf-playlist", "Friday originals");
  await page.click("#sf-add");
  await page.waitForSelector("#view-main:not([hidden])");
  await page.waitForFunction(() => /^Done: .*Friday originals$/.test(document.querySelector("#result-text").textContent),
    null, { timeout: 180000 });
  assert.match(await page.textContent("#log"), /1 originals → playlist 'Friday originals'/);
});

test("the back arrow ends the search: the tools show again and its records are gone", async () => {
  await page.click("#nav-tools");
  await page.fill(".finder-card .sf-folder", set);
  await page.click(".finder-card .sf-open");
  await page.waitForFunction(() => /record\(s\) found/.test(document.querySelector("#sf-status").textContent),
    null, { timeout: 60000 });
  const key = await page.getAttribute(".sf-record:not(.sf-other)", "data-key");
  const preview = (k) => page.evaluate(async (k) => (await (await fetch("/api/sf_preview", {
    method: "POST", body: JSON.stringify([k]) })).json()).result, k);
  // While open the record is known (its excerpt starts; stopped again at once).
  assert.equal(await preview(key), true);
  await page.evaluate(() => fetch("/api/sf_stop_preview", { method: "POST", body: "[]" }));

  await page.click("#view-finder button[title^='Back to the tools']");
  await page.waitForSelector("#view-tools:not([hidden])");
  assert.equal(await page.isVisible("#view-finder"), false);
  assert.equal(await preview(key), false);
});
