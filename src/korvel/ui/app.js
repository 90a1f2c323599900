// The Korvel DJ page: it talks to the application only through the bridge (POST /api/<op>)
// and receives job events through KV.onEvent.

import { beatCheckCard, beatCheckEvent, driftCard, initBeatCheck } from "./beatcheck.js";
import { finderCard, finderEvent, initFinder } from "./finder.js";
import { initSetid, setidCard, setidEvent } from "./setid.js";
import { DSP_NOTE, samplesCard, stemsCard } from "./stems.js";
import { h } from "./dom.js";
import { componentsCard } from "./tools.js";

const $ = (id) => document.getElementById(id);

async function call(op, ...args) {
  const res = await fetch(`/api/${op}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  const body = await res.json().catch(() => ({ ok: false, error: `HTTP ${res.status}` }));
  if (!body.ok) throw new Error(body.error || `HTTP ${res.status}`);
  return body.result;
}

let state = null;
let classified = { mode: "empty" };
let lastResult = null;
let follow = true;

// ---- events ---------------------------------------------------------------------------------

const logBox = $("log");
function appendLog(text) {
  const lines = String(text).split("\n");
  for (const line of lines) {
    const div = document.createElement("div");
    div.textContent = line || "\u00a0";
    if (/^(==|Folder:|Analyzing|Mastering|To Pioneer)/.test(line)) div.className = "heading";
    if (/⚠|skipped|NOTE:|FAILED/.test(line)) div.className = "warn";
    if (/^Error:/.test(line)) div.className = "err";
    logBox.appendChild(div);
  }
  if (follow) logBox.scrollTop = logBox.scrollHeight;
}
logBox.addEventListener("scroll", () => {
  follow = logBox.scrollTop + logBox.clientHeight >= logBox.scrollHeight - 4;
});

function setBusy(busy) {
  $("start").disabled = busy;
  $("stop").disabled = !busy;
}

window.KV = {
  onEvent({ kind, payload }) {
    if (["start", "status", "done", "setid_hit"].includes(kind)) setidEvent(kind, payload);
    switch (kind) {
      case "start":
        logBox.textContent = "";
        follow = true;
        $("result").hidden = true;
        $("bar").style.width = "0";
        $("count").textContent = "";
        $("eta").textContent = "";
        $("phase").textContent = "";
        $("status").textContent = payload.label;
        setBusy(true);
        break;
      case "log": appendLog(payload); break;
      case "status": $("status").textContent = payload; break;
      case "progress": {
        const pct = payload.total > 0 ? (100 * payload.i) / payload.total : 0;
        $("bar").style.width = `${pct}%`;
        $("count").textContent = `${payload.i}/${payload.total}`;
        $("eta").textContent = payload.eta || "";
        break;
      }
      case "phase": $("phase").textContent = payload; appendLog(`\n== ${payload}`); break;
      case "pulse": $("bar").classList.toggle("pulse", !!payload); break;
      case "done": showDone(payload); break;
      case "setid_hit": break;
      default:
        if (kind.startsWith("sf_")) finderEvent(kind, payload);
        else beatCheckEvent(kind, payload);
    }
  },
};

function showDone({ result, cancelled }) {
  setBusy(false);
  lastResult = result;
  const box = $("result");
  box.hidden = false;
  box.className = "result" + (cancelled ? " stopped" : result ? "" : " failed");
  $("status").textContent = cancelled ? "Stopped." : result ? "Done." : "Finished without a result.";
  $("result-text").textContent = cancelled ? "Stopped — finished tracks are kept." : result ? `Done: ${result}` : "Nothing was made — see the log.";
  $("open-folder").hidden = !result || result === "tools" || result === "setid";
  // An installed component changes what the tool cards offer.
  if (result === "tools") refreshTools();
}

async function refreshTools() {
  const fresh = await call("get_state").catch(() => null);
  if (fresh) state.tools = fresh.tools;
  renderTools();
  classify();
}

function openComponents() {
  showView("tools");
  $("components-card")?.scrollIntoView({ block: "nearest" });
}

function listen() {
  const source = new EventSource("/events");
  source.onmessage = (e) => window.KV.onEvent(JSON.parse(e.data));
}

// ---- input --------------------------------------------------------------------------------

let classifyTimer = null;
async function classify() {
  const text = $("input").value;
  classified = await call("classify_input", text);
  const chip = $("chip");
  chip.className = "chip " + classified.mode;
  const name = $("set-name");
  if (classified.mode === "empty") {
    chip.textContent = "empty";
  } else if (classified.mode === "local") {
    const n = classified.paths.length;
    chip.textContent = classified.mixed ? `mixed: ${n} path(s) + lines that are ignored` : `${n} local path(s)`;
    if (classified.mixed) chip.className = "chip mixed";
  } else {
    const links = text.split("\n").filter((l) => l.trim()).length;
    chip.textContent = `${links} line(s) of links or tracks`;
  }
  if (!name.dataset.touched && classified.default_name) name.value = classified.default_name;
  name.classList.toggle("required", !!classified.needs_name && !name.value.trim());
  const note = $("start-note");
  note.textContent = "";
  if (classified.mode === "links" && !classified.links_ready) {
    const open = h("a", "", "Install it under Tools › Components.");
    open.href = "#";
    open.addEventListener("click", (e) => {
      e.preventDefault();
      openComponents();
    });
    note.append("yt-dlp is not installed: links cannot be downloaded. ", open);
  }
}
$("input").addEventListener("input", () => { clearTimeout(classifyTimer); classifyTimer = setTimeout(classify, 200); });

// Chosen paths go into the input box, one per line, like pasted ones.
function addPaths(paths) {
  if (!paths || !paths.length) return;
  const box = $("input");
  const text = box.value.replace(/\s+$/, "");
  box.value = (text ? text + "\n" : "") + paths.join("\n") + "\n";
  classify();
}
// Files and folders dropped from the desktop arrive as file:// addresses.
function droppedPaths(dataTransfer) {
  const uris = (dataTransfer.getData("text/uri-list") || "").split(/\r?\n/);
  return uris.filter((u) => u.startsWith("file://"))
    .map((u) => decodeURIComponent(u.replace(/^file:\/\/[^/]*/, "")));
}
$("input").addEventListener("dragover", (e) => e.preventDefault());
$("input").addEventListener("drop", (e) => {
  const paths = droppedPaths(e.dataTransfer);
  if (paths.length) {
    e.preventDefault();
    addPaths(paths);
  } else if (e.dataTransfer.files.length) {
    // A browser hides where dropped files live; never let it open the file over the page.
    e.preventDefault();
    $("start-note").textContent = "A browser does not tell where dropped files are: paste their paths instead.";
  }  // dropped text goes in as text
});
$("add-files").addEventListener("click", async () => addPaths(await call("choose_audio_files")));
$("add-folder").addEventListener("click", async () => {
  const folder = await call("choose_folder", null);
  if (folder) addPaths([folder]);
});
$("set-name").addEventListener("input", (e) => { e.target.dataset.touched = "1"; });

async function start() {
  await classify();
  const name = $("set-name").value.trim();
  const stick = $("usb").value || null;
  try {
    let started;
    if (classified.mode === "local") {
      started = await call("start_local", classified.paths, name || classified.default_name, stick);
    } else if (classified.mode === "links") {
      started = await call("start", $("input").value, name || null, stick);
    } else {
      $("start-note").textContent = "Paste links, track lines or folder paths first.";
      return;
    }
    if (!started) $("start-note").textContent = "Another job is still running.";
  } catch (e) {
    $("start-note").textContent = e.message;
  }
}
$("start").addEventListener("click", start);
$("stop").addEventListener("click", () => call("cancel"));
document.addEventListener("keydown", (e) => {
  if ((e.ctrlKey || e.metaKey) && e.key === "Enter") start();
  if (e.key === "Escape") call("preview_stop");
});
$("open-folder").addEventListener("click", () => lastResult && call("open_path", lastResult));
$("open-log").addEventListener("click", () => call("open_logs"));

async function refreshUsb() {
  const sel = $("usb");
  const keep = sel.value;
  sel.innerHTML = '<option value="">none</option>';
  for (const v of await call("list_usb")) {
    const o = document.createElement("option");
    o.value = v.path;
    o.textContent = v.label + (v.fs_ok ? "" : " — not FAT/exFAT/HFS+");
    sel.appendChild(o);
  }
  sel.value = keep;
}
$("usb-refresh").addEventListener("click", refreshUsb);

// ---- settings -----------------------------------------------------------------------------

const GROUPS = [
  ["Prepare", ["opt_covers", "opt_warp"]],
  ["Analyse", ["opt_bpm", "opt_key", "opt_harm", "opt_energy"]],
  ["Sound", ["opt_master", "opt_replaygain"]],
  ["Mixxx", ["opt_beatgrid", "opt_cues", "opt_loop_types", "opt_stems", "opt_club"]],
  ["Export", ["opt_export"]],
];
const STEP_LABELS = {
  opt_covers: "Missing covers", opt_warp: "Tempo lock", opt_bpm: "BPM + name prefix", opt_key: "Key",
  opt_harm: "Set order", opt_energy: "Energy rating", opt_master: "Mastering", opt_replaygain: "ReplayGain",
  opt_beatgrid: "Beat grid", opt_cues: "Hot cues + loops", opt_loop_types: "Loop types (vocal stem)",
  opt_stems: "Stems", opt_club: "Club edits", opt_export: "rekordbox / Traktor / Serato",
};
const SUB = { opt_loop_types: "opt_cues", opt_club: "opt_stems" };

function render(s) {
  state = s;
  $("version").textContent = `v${s.version}`;
  document.body.classList.toggle("has-pickers", !!s.pickers);
  const prof = $("profile");
  prof.innerHTML = "";
  for (const p of s.profiles) prof.add(new Option(p.label, p.key));
  if (s.profile === "custom") prof.add(new Option("Custom", "custom"));
  prof.value = s.profile;
  prof.title = s.profile_desc;

  const cards = $("profile-cards");
  cards.innerHTML = "";
  for (const p of s.profiles) {
    const c = document.createElement("div");
    c.className = "card" + (p.key === s.profile ? " active" : "");
    c.innerHTML = "<h4></h4><p></p>";
    c.querySelector("h4").textContent = p.label;
    c.querySelector("p").textContent = p.desc;
    c.addEventListener("click", async () => render(await call("apply_profile", p.key)));
    cards.appendChild(c);
  }
  $("profile-desc").textContent = s.profile === "custom" ? s.profile_desc : "";

  const steps = $("steps");
  steps.innerHTML = "";
  for (const [group, keys] of GROUPS) {
    const g = document.createElement("div");
    g.className = "group";
    g.innerHTML = `<b>${group}</b>`;
    for (const key of keys) {
      const parent = SUB[key];
      const label = document.createElement("label");
      const box = document.createElement("input");
      box.type = "checkbox";
      box.id = `step-${key}`;
      box.checked = !!s.settings[key];
      box.disabled = parent && !s.settings[parent];
      label.className = (parent ? "sub" : "") + (box.disabled ? " disabled" : "");
      box.addEventListener("change", () => saveSettings({ [key]: box.checked }));
      label.append(box, STEP_LABELS[key] || key);
      g.appendChild(label);
    }
    steps.appendChild(g);
  }

  $("s-quality").innerHTML = "";
  for (const q of s.quality_opts) $("s-quality").add(new Option(q.label, q.key));
  $("s-stem_model").innerHTML = "";
  for (const p of s.stem_presets) $("s-stem_model").add(new Option(p.label, p.key));
  // Without the ML environment every preset runs the built-in splitter.
  $("stem-model-note").textContent = DSP_NOTE;
  $("stem-model-note").hidden = !!(s.stems && s.stems.ml);
  for (const key of ["source", "quality", "stem_model", "key_detector", "key_notation", "base_dir"]) $(`s-${key}`).value = s.settings[key];
  for (const key of ["opt_cookies", "opt_qc", "opt_dedup"]) $(`s-${key}`).checked = !!s.settings[key];
  $("arl-state").textContent = s.tools.deezer.arl ? "A Deezer token is stored." : "No Deezer token stored.";
  setBusy(s.busy);
}

// A refused value is explained beside the settings and the field shows the stored one again.
async function saveSettings(changes) {
  const error = $("settings-error");
  try {
    render(await call("set_settings", changes));
    error.hidden = true;
  } catch (e) {
    error.textContent = e.message;
    error.hidden = false;
    render(state);
  }
}
for (const key of ["source", "quality", "stem_model", "key_detector", "key_notation", "base_dir"]) {
  $(`s-${key}`).addEventListener("change", (e) => saveSettings({ [key]: e.target.value }));
}
for (const key of ["opt_cookies", "opt_qc", "opt_dedup"]) {
  $(`s-${key}`).addEventListener("change", (e) => saveSettings({ [key]: e.target.checked }));
}
$("profile").addEventListener("change", async (e) => {
  if (e.target.value !== "custom") render(await call("apply_profile", e.target.value));
});
$("open-settings").addEventListener("click", () => $("settings").showModal());
$("help").addEventListener("click", () => state && call("open_url", state.website));
$("pick-base").addEventListener("click", async () => {
  const folder = await call("choose_folder", $("s-base_dir").value);
  if (folder) saveSettings({ base_dir: folder });
});
$("save-arl").addEventListener("click", async () => {
  const r = await call("save_arl", $("arl").value);
  $("arl").value = "";
  $("arl-state").textContent = r.ok ? (r.arl ? "Token stored." : "Token removed.") : "Could not store the token.";
});

// ---- tools --------------------------------------------------------------------------------

const TOOLS = [
  ["Master a folder", "Smile EQ and a peak limiter into FLAC masters, in place.", "folder", "start_master"],
  ["Beat grids + cues", "Grids with the '1' on the downbeat, 4 hot cues and 4 loops into the set's Mixxx playlist.", "folder", "start_beatgrid", "beatgrid_ready"],
  ["Beat check"],
  ["Identify a mix"],
  ["Drift scan & tempo lock"],
  ["Stems", "Five-stem .stem.mp4 files for Mixxx.", "folder or playlists", null],
  ["Samples from stems", "Short samples cut from the stems.", "folder", null],
  ["Originals finder", "The recordings a track samples, as a set.", "folder", null],
  ["Export to rekordbox / Traktor / Serato", "rekordbox.xml and traktor.nml for a set folder's Mixxx playlist, Serato markers in its MP3s.", "set folder", "start_export"],
  ["Playlists to a Pioneer USB stick", "Player-ready stick with the device database.", "Mixxx playlists + stick", "start_pioneer"],
  ["Folder → rekordbox collection", "Grid, cues and key into a rekordbox.xml beside a copy; the folder itself stays as it is.", "folder", "start_rekordbox", "beatgrid_ready"],
  ["Repair a set's playlist", "Rebuild the set's Mixxx playlist in set order, pointing at its stems and masters.", "set folder (Mixxx closed)", "start_resync"],
  ["Components"],
];

function renderTools() {
  const grid = $("tool-grid");
  grid.innerHTML = "";
  for (const [name, what, input, op, ready] of TOOLS) {
    if (name === "Beat check") {
      grid.appendChild(beatCheckCard(document.body.classList.contains("has-pickers")));
      continue;
    }
    if (name === "Drift scan & tempo lock") {
      grid.appendChild(driftCard(document.body.classList.contains("has-pickers")));
      continue;
    }
    if (name === "Identify a mix") {
      grid.appendChild(setidCard(() => showView("setid")));
      continue;
    }
    if (name === "Stems") {
      grid.appendChild(stemsCard(call, state, () => showView("main")));
      continue;
    }
    if (name === "Originals finder") {
      grid.appendChild(finderCard());
      continue;
    }
    if (name === "Samples from stems") {
      grid.appendChild(samplesCard(call, () => showView("main")));
      continue;
    }
    if (name === "Components") {
      grid.appendChild(componentsCard(call, state, () => showView("main")));
      continue;
    }
    const c = document.createElement("div");
    c.className = "card" + (op ? "" : " off");
    c.innerHTML = "<h4></h4><p></p><p class='needs'></p>";
    c.querySelector("h4").textContent = name;
    c.querySelector("p").textContent = what;
    c.querySelector(".needs").textContent = `Needs: ${input}`;
    if (op === "start_pioneer") {
      pioneerForm(c);
    } else if (op) {
      const row = document.createElement("div");
      row.className = "row";
      const path = document.createElement("input");
      path.placeholder = "folder path";
      path.style.flex = "1";
      const go = document.createElement("button");
      go.textContent = "Run";
      go.addEventListener("click", async () => {
        if (!path.value.trim()) return;
        showView("main");
        await call(op, path.value.trim());
      });
      const pick = document.createElement("button");
      pick.className = "pick";
      pick.textContent = "…";
      pick.title = "Choose the folder";
      pick.addEventListener("click", async () => {
        const folder = await call("choose_folder", path.value.trim() || null);
        if (folder) path.value = folder;
      });
      row.append(path, pick, go);
      c.appendChild(row);
      // A tool whose separate program is missing says so instead of failing on Run.
      if (ready) {
        call(ready).then((ok) => {
          if (ok) return;
          c.classList.add("off");
          const tag = document.createElement("span");
          tag.className = "tag";
          tag.textContent = "The grid analyzer is not set up yet (korvel_grid is missing beside the app)";
          row.replaceWith(tag);
        });
      }
    } else {
      const tag = document.createElement("span");
      tag.className = "tag";
      tag.textContent = "Not available in this build yet";
      c.appendChild(tag);
    }
    grid.appendChild(c);
  }
}

// Mixxx playlists (several may be chosen), a stick (those that are not FAT/exFAT/HFS+ marked)
// and the device-database switch, which is kept in the setting opt_pioneer.
function pioneerForm(card) {
  const lists = document.createElement("select");
  lists.multiple = true;
  lists.size = 5;
  lists.className = "pioneer-playlists";
  const stick = document.createElement("select");
  stick.className = "pioneer-stick";
  const db = document.createElement("label");
  db.innerHTML = "<input type='checkbox'> Also write the device database (export.pdb, waveforms)";
  const box = db.querySelector("input");
  box.checked = !!(state && state.settings && state.settings.opt_pioneer);
  box.addEventListener("change", () => saveSettings({ opt_pioneer: box.checked }));
  const go = document.createElement("button");
  go.textContent = "Run";
  const empty = document.createElement("p");
  empty.className = "tag pioneer-empty";
  const fill = async () => {
    const [playlists, sticks] = await Promise.all([call("list_playlists"), call("list_usb")]);
    lists.innerHTML = "";
    for (const p of playlists || []) {
      const o = document.createElement("option");
      o.value = p.name;
      o.textContent = `${p.name} (${p.count})`;
      lists.appendChild(o);
    }
    stick.innerHTML = "";
    for (const v of sticks || []) {
      const o = document.createElement("option");
      o.value = v.path;
      o.textContent = v.label + (v.fs_ok ? "" : " — not FAT/exFAT/HFS+");
      stick.appendChild(o);
    }
    const missing = [];
    if (!lists.options.length) missing.push("No Mixxx playlists found — make a set first.");
    if (!stick.options.length) missing.push("No USB stick found — insert one and press ↻.");
    empty.textContent = missing.join(" ");
    empty.hidden = !missing.length;
    go.disabled = missing.length > 0;
  };
  go.addEventListener("click", async () => {
    const names = [...lists.selectedOptions].map((o) => o.value);
    if (!names.length || !stick.value) return;
    showView("main");
    await call("start_pioneer", names, stick.value, box.checked);
  });
  const refresh = document.createElement("button");
  refresh.className = "pick";
  refresh.textContent = "↻";
  refresh.title = "Look for playlists and sticks again";
  refresh.addEventListener("click", fill);
  const row = document.createElement("div");
  row.className = "row";
  row.append(stick, refresh, go);
  card.append(lists, db, row, empty);
  fill();
}

function showView(which) {
  $("view-main").hidden = which !== "main";
  $("view-tools").hidden = which !== "tools";
  $("view-bc").hidden = which !== "bc";
  $("view-setid").hidden = which !== "setid";
  $("view-finder").hidden = which !== "finder";
  $("nav-main").classList.toggle("active", which === "main");
  $("nav-tools").classList.toggle("active", ["tools", "bc", "setid", "finder"].includes(which));
}
$("nav-main").addEventListener("click", () => showView("main"));
$("nav-tools").addEventListener("click", () => showView("tools"));

// ---- start --------------------------------------------------------------------------------

listen();
render(await call("get_state"));
initBeatCheck($("view-bc"), { call, showView, analyzer: await call("beatgrid_ready") });
initFinder($("view-finder"), { call, showView });
await initSetid($("view-setid"), { call, showView, recognizer: state.settings.setid_recognizer });
renderTools();
refreshUsb();
