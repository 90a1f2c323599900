// Identify a mix in the page: the offline recognizer indexes tracks of the base folder, a mix
// of two of them is identified in the view, and the ticked rows start a set download (a
// stand-in yt-dlp serves the downloads; nothing leaves the machine).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, chmodSync, copyFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage, serveApp, endApp, removeHome } from "./serve_app.mjs";

let home, app, browser, page;

function ffmpeg(...args) {
  const r = spawnSync("ffmpeg", ["-nostdin", "-v", "error", "-y", ...args]);
  assert.equal(r.status, 0, String(r.stderr));
}

// A minute of seeded notes with a harmonic over a beat: pitch that moves fingerprints apart.
function track(path, seed) {
  const f = `110*pow(2,floor(mod(abs(sin((floor(t*4)+1)*12.9898+${seed}*78.233))*43758.5453,1)*24)/12)`;
  ffmpeg("-f", "lavfi", "-i", `aevalsrc='0.35*sin(2*PI*${f}*t)+0.2*sin(4*PI*${f}*t)+0.3*sin(2*PI*55*t)*exp(-20*mod(t,0.5))':s=22050:d=60`,
    "-b:a", "128k", path);
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), "korvel-setid-ui-"));
  mkdirSync(join(home, ".mixxx"), { recursive: true });
  copyFileSync(join(process.env.KORVEL_SHARED_FIXTURES, "mixxx/mixxxdb-2.3.3-empty.sqlite"),
    join(home, ".mixxx/mixxxdb.sqlite"));
  const lib = join(home, "Music/Korvel DJ/Library");
  mkdirSync(lib, { recursive: true });
  track(join(lib, "Artist A - Song A.mp3"), 1);
  track(join(lib, "Artist B - Song B.mp3"), 2);
  ffmpeg("-i", join(lib, "Artist A - Song A.mp3"), "-i", join(lib, "Artist B - Song B.mp3"),
    "-filter_complex", "[0:a][1:a]acrossfade=d=6[out]", "-map", "[out]", join(home, "mix.mp3"));
  // Downloads by search: a stand-in yt-dlp that makes a short tone wherever it is asked to.
  const bin = join(home, "bin");
  mkdirSync(bin);
  writeFileSync(join(bin, "yt-dlp"), `#!/bin/sh
last=""; for a in "$@"; do last="$a"; done
case " $* " in *" --flat-playlist "*) printf 'id1\\tArtist - Topic\\t\\t200\\thttps://yt/id1\\tSong\\n'; exit 0;; esac
fmt=mp3; out=""; prev=""
for a in "$@"; do case "$prev" in --audio-format) fmt="$a";; -o) out="$a";; esac; prev="$a"; done
# Calls without an output (--version from the Components card, probes) make no file.
[ -n "$out" ] || { echo 2031.01.01; exit 0; }
ffmpeg -nostdin -v error -y -f lavfi -i sine=d=8 -b:a 192k "\${out%.%(ext)s}.$fmt"
`);
  chmodSync(join(bin, "yt-dlp"), 0o755);
  const served = serveApp(process.env.KORVEL_APP, {
    ...process.env, HOME: home, XDG_DATA_HOME: "", KORVEL_HOST_MAP_STRICT: "1",
    PATH: `${bin}:${process.env.PATH}`,
  });
  app = served.app;
  const url = await served.url;
  ({ browser, page } = await openPage(url));
});

after(async () => {
  await browser?.close();
  await endApp(app);
  removeHome(home);
});

test("a mix is identified in the view and its ticked rows download as a set", async () => {
  await page.click("#nav-tools");
  await page.click("#sid-open");
  await page.waitForSelector("#view-setid:not([hidden])");

  await page.click("#view-setid >> text=Index my library");
  await page.waitForSelector("#result:not([hidden])", { state: "attached" });
  await page.waitForFunction(() => /setid-library\.sqlite/.test(document.querySelector("#result-text").textContent),
    null, { timeout: 120000 });

  await page.fill("#sid-source", join(home, "mix.mp3"));
  await page.selectOption("#sid-recognizer", "library");
  await page.uncheck("#sid-thorough");
  await page.click("#sid-go");
  await page.waitForFunction(() => document.querySelectorAll("#sid-rows tr").length >= 2, null, { timeout: 120000 });
  const rows = await page.$$eval("#sid-rows tr", (trs) => trs.map((tr) => tr.textContent));
  assert.match(rows[0], /00:00.*Artist A – Song A.*bibliotheek/);
  assert.match(rows[1], /Artist B – Song B/);
  assert.match(await page.textContent("#sid-hits"), /Artist B – Song B/);
  assert.equal(await page.inputValue("#sid-name"), "mix");

  await page.evaluate(() => fetch("/api/set_settings", { method: "POST", body: JSON.stringify([
    { opt_master: false, opt_bpm: false, opt_key: false, opt_covers: false, opt_energy: false,
      opt_replaygain: false, opt_harm: false, opt_warp: false, opt_qc: false }]) }));
  await page.fill("#sid-name", "Identified");
  await page.click("#sid-download");
  await page.waitForSelector("#view-main:not([hidden])");
  await page.waitForFunction(() => /^Done: .*Identified$/.test(document.querySelector("#result-text").textContent),
    null, { timeout: 120000 });
  assert.match(await page.textContent("#log"), /Artist A - Song A|Artist B - Song B/);
});
