// The beat-check view: one Mixxx playlist, a click preview per track, grid moves by beats,
// approval ("✓ OK") into Mixxx and the file, and the background work of the session. It talks
// to the bridge through the `call` it is given and receives the session's events.

import { h } from "./dom.js";

const SHIFTS = [["−1", -1], ["−½", -0.5], ["−¼", -0.25], ["+¼", 0.25], ["+½", 0.5], ["+1", 1]];
const SECTIONS = ["from 16 s", "15 %", "35 %", "55 %", "75 %", "90 %"];
const MIXXX_OPEN = "Close Mixxx first — this change is written into Mixxx's library, which cannot happen while Mixxx is running.";

let call = null;
let showView = null;
const bc = { tracks: [], sel: 0, playing: null, previewState: "", busy: null, analyzer: false, tempoLock: false };
const el = {};


function errorText(msg) {
  return msg === "mixxx" ? MIXXX_OPEN : String(msg);
}

function showError(msg) {
  el.error.textContent = msg ? errorText(msg) : "";
  el.error.hidden = !msg;
}

function fmtNum(v, digits) {
  return v === null || v === undefined ? "—" : Number(v).toFixed(digits);
}

function signed(v) {
  const s = Number(v).toFixed(2).replace(/\.?0+$/, "");
  return v > 0 ? `+${s}` : s;
}

// ---- building the view ----------------------------------------------------------------------

function build(root) {
  root.innerHTML = "";
  const head = h("div", "bc-head row");
  el.back = h("button", "icon", "←");
  el.back.title = "Back to the tools (ends the beat check)";
  el.back.id = "bc-back";
  el.title = h("h3", "bc-title", "Beat check");
  el.lab = h("span", "muted num");
  el.busy = h("span", "bc-busy num");
  el.stopScan = h("button", "", "Stop");
  el.stopScan.hidden = true;
  el.drift = h("button", "", "⟲ Drift scan");
  el.cues = h("button", "", "Check cues");
  head.append(el.back, el.title, el.lab, h("span", "grow"), el.busy, el.stopScan, el.drift, el.cues);
  el.error = h("div", "bc-error");
  el.error.id = "bc-error";
  el.error.setAttribute("role", "alert");
  el.error.hidden = true;

  const table = h("table", "bc-table");
  const thead = h("thead");
  const hr = h("tr");
  for (const c of ["Track", "BPM", "“1” at", "Agreement", "Drift", "✓", "Cues", "Octave", ""]) hr.appendChild(h("th", "", c));
  thead.appendChild(hr);
  el.rows = h("tbody");
  el.rows.id = "bc-rows";
  table.append(thead, el.rows);
  const scroll = h("div", "bc-scroll");
  scroll.appendChild(table);

  el.panel = h("div", "bc-panel");
  el.panel.id = "bc-panel";
  root.append(head, el.error, scroll, el.panel);

  el.back.addEventListener("click", close);
  el.drift.addEventListener("click", () => act(call("bc_drift_scan", bc.tracks.map((t) => t.location), false)));
  el.stopScan.addEventListener("click", () => call("bc_stop_scan"));
  el.cues.addEventListener("click", checkCues);
}

function renderRows() {
  el.rows.innerHTML = "";
  bc.tracks.forEach((t, i) => {
    const tr = h("tr", i === bc.sel ? "sel" : "");
    tr.dataset.loc = t.location;
    const name = h("td", "name", t.name);
    name.title = t.found_at ? `${t.location}\nnow at ${t.found_at}` : t.location;
    const marks = [];
    if (t.relocated || t.found_at) marks.push("moved");
    if (t.missing && !t.found_at) marks.push("missing");
    const cue = h("td", "cue", t.cue_misaligned ? "⚠" : "");
    cue.title = t.cue_detail || "";
    tr.append(
      name,
      h("td", "num", fmtNum(t.bpm, 2)),
      h("td", "num", t.first_beat_sec === null ? "—" : `${fmtNum(t.first_beat_sec, 3)} s`),
      h("td", "num", t.agreement === null ? "" : `${Math.round(t.agreement * 100)} %`),
      h("td", "drift", t.drift_label || ""),
      h("td", "ok", t.verified ? "✓" : ""),
      cue,
      h("td", "octave", t.octave_hint || ""),
      h("td", "marks", marks.join(" · ")),
    );
    tr.addEventListener("click", () => select(i));
    el.rows.appendChild(tr);
  });
}

function pendingText(t) {
  const parts = [];
  if (t.shift) parts.push(`shift ${signed(t.shift)} beat`);
  if (t.tempo !== 1) parts.push(`tempo ×${t.tempo}`);
  return parts.length ? `pending: ${parts.join(" · ")}` : "no pending change";
}

function renderPanel() {
  const t = bc.tracks[bc.sel];
  el.panel.innerHTML = "";
  if (!t) return;
  const title = h("div", "row");
  title.append(h("b", "", t.name), h("span", "muted pending", pendingText(t)), h("span", "grow"),
    h("span", "muted preview-state", bc.playing === t.location ? bc.previewState : ""));
  const moves = h("div", "row");
  for (const [label, beats] of SHIFTS) {
    const b = h("button", "shift", label);
    b.title = `Move the grid ${label} beat`;
    b.addEventListener("click", () => adjust(t, { shift: t.shift + beats }));
    moves.appendChild(b);
  }
  const dbl = h("button", "", "×2");
  dbl.title = "Double the grid tempo";
  dbl.addEventListener("click", () => adjust(t, { tempo: t.tempo * 2 }));
  const half = h("button", "", "÷2");
  half.title = "Halve the grid tempo";
  half.addEventListener("click", () => adjust(t, { tempo: t.tempo / 2 }));
  const section = h("select", "section");
  SECTIONS.forEach((label, i) => section.appendChild(new Option(label, String(i), false, i === t.section)));
  section.title = "Which part of the track the preview plays";
  section.addEventListener("change", () => adjust(t, { section: Number(section.value) }));
  moves.append(h("span", "sep"), dbl, half, h("span", "sep"), section);

  const actions = h("div", "row");
  const play = h("button", "play", bc.playing === t.location ? "■ Stop" : "▶ Play");
  play.title = "Space";
  play.addEventListener("click", togglePlay);
  const ok = h("button", "primary ok", "✓ OK");
  ok.title = "Lock this grid into Mixxx and mark the track as checked";
  ok.addEventListener("click", () => approve(t));
  const withdraw = h("button", "withdraw", "Withdraw");
  withdraw.disabled = !t.verified;
  withdraw.addEventListener("click", () => withdrawApproval(t));
  const warp = h("button", "warp", "Tempo lock");
  const recue = h("button", "recue", "Fix cues");
  recue.disabled = !bc.analyzer || !!bc.busy;
  recue.title = bc.analyzer ? "Place the hot cues and loops anew on this grid" : "The grid analyzer is not installed.";
  recue.addEventListener("click", () => act(call("bc_recue", [t.location])));
  warp.disabled = !bc.tempoLock || !bc.analyzer || !!bc.busy;
  warp.title = !bc.tempoLock ? "Tempo lock is not available in this build yet."
    : !bc.analyzer ? "The grid analyzer is not installed." : "Time-stretch the track onto one tempo";
  warp.addEventListener("click", () => act(call("bc_warp", t.location, false)));
  actions.append(play, ok, withdraw, h("span", "grow"), recue, warp);
  el.panel.append(title, moves, actions);
}

function renderHead() {
  el.busy.textContent = bc.busy ? `${bc.busy.what === "drift" ? "Drift scan" : bc.busy.what === "warp" ? "Tempo lock" : "Fixing cues"} ${bc.busy.pos || ""}` : "";
  el.stopScan.hidden = !(bc.busy && bc.busy.what === "drift");
  el.drift.disabled = !bc.tempoLock || !bc.analyzer || !!bc.busy;
  el.drift.title = !bc.tempoLock ? "Drift scan is not available in this build yet."
    : !bc.analyzer ? "The grid analyzer is not installed." : "Measure which tracks drift in tempo";
}

function render() {
  renderHead();
  renderRows();
  renderPanel();
}

// ---- actions ------------------------------------------------------------------------------

function replaceTrack(t) {
  const i = bc.tracks.findIndex((x) => x.location === t.location);
  if (i >= 0) bc.tracks[i] = t;
}

function select(i) {
  if (i < 0 || i >= bc.tracks.length) return;
  bc.sel = i;
  renderRows();
  renderPanel();
  el.rows.children[i]?.scrollIntoView({ block: "nearest" });
}

async function adjust(t, change) {
  const r = await call("bc_adjust", t.location, change.shift ?? null, change.tempo ?? null, change.section ?? null);
  if (!r) return;
  replaceTrack(r);
  renderPanel();
  // What plays must be what is pending: a change restarts the preview.
  if (bc.playing === t.location) await call("bc_preview", t.location);
}

async function togglePlay() {
  const t = bc.tracks[bc.sel];
  if (!t) return;
  if (bc.playing === t.location && bc.previewState !== "error") await call("bc_stop_preview");
  else await call("bc_preview", t.location);
}

async function approve(t) {
  showError("");
  const r = await call("bc_ok", t.location);
  if (r.error) return showError(r.error);
  replaceTrack(r.track);
  showLab(r.lab);
  render();
}

async function withdrawApproval(t) {
  const r = await call("bc_unok", t.location);
  if (r) replaceTrack(r);
  render();
}

async function act(promise) {
  showError("");
  const r = await promise;
  if (r && r.error) showError(r.error);
  else if (r && r.none) showError("Every track has a drift measurement already.");
}

async function checkCues() {
  const off = await call("bc_cue_check", bc.tracks.map((t) => t.location));
  showError(off.length ? `Off the grid: ${off.map((o) => `${o.name} (${o.detail})`).join(", ")}` : "");
  const state = await call("bc_state");
  bc.tracks = state.tracks;
  render();
}

function showLab(lab) {
  el.lab.textContent = lab ? `${lab.verified} approval(s) in your journal` : "";
}

async function close() {
  await call("bc_close");
  bc.tracks = [];
  bc.playing = null;
  showView("tools");
}

// ---- opening -------------------------------------------------------------------------------

function enter(answer) {
  bc.tracks = answer.tracks;
  bc.sel = 0;
  bc.playing = null;
  bc.previewState = "";
  bc.analyzer = !!answer.analyzer;
  bc.tempoLock = !!answer.tempo_lock;
  el.title.textContent = answer.playlist ? `Beat check — ${answer.playlist}` : "Beat check";
  showLab(answer.lab);
  showError("");
  render();
  showView("bc");
}

async function openWith(op, arg, note) {
  note.textContent = "Reading the set from Mixxx…";
  const r = await call(op, arg);
  if (r.error) {
    note.textContent = errorText(r.error);
    return;
  }
  note.textContent = "";
  enter(r);
}

// A set folder (picker in the window, typed in a browser) opens the beat check on its playlist.
function folderRow(hasPickers, note) {
  const row = h("div", "row");
  if (hasPickers) {
    const pick = h("button", "", "Set folder…");
    pick.addEventListener("click", async () => {
      const folder = await call("choose_folder", null);
      if (folder) openWith("bc_open_folder", folder, note);
    });
    row.appendChild(pick);
  } else {
    const path = h("input", "grow bc-folder");
    path.placeholder = "set folder path";
    const go = h("button", "", "Open folder");
    go.addEventListener("click", () => path.value.trim() && openWith("bc_open_folder", path.value.trim(), note));
    row.append(path, go);
  }
  return row;
}

// The Tools card: a Mixxx playlist, or a set folder.
export function beatCheckCard(hasPickers) {
  const c = h("div", "card bc-card");
  c.append(h("h4", "", "Beat check"),
    h("p", "", "Play each track with clicks on its grid, move the “1” until it sits, and lock it into Mixxx."),
    h("p", "needs", "Needs: a Mixxx playlist or a set folder"));
  const note = h("div", "bc-note");
  const row = h("div", "row");
  const list = h("select", "grow bc-playlists");
  const open = h("button", "", "Open");
  open.addEventListener("click", () => list.value && openWith("bc_open", list.value, note));
  row.append(list, open);
  c.append(row, folderRow(hasPickers, note), note);
  call("list_playlists").then((lists) => {
    list.innerHTML = "";
    if (!lists.length) list.appendChild(new Option("no Mixxx playlists", ""));
    for (const p of lists) list.appendChild(new Option(`${p.name} (${p.count})`, p.name));
  });
  return c;
}

// The drift tools live in the beat check: the card opens it on the set folder's playlist, where
// "⟲ Drift scan" measures and each drifting track can be tempo-locked.
export function driftCard(hasPickers) {
  const c = h("div", "card drift-card");
  const note = h("div", "bc-note");
  c.append(h("h4", "", "Drift scan & tempo lock"),
    h("p", "", "Find drifting tracks and lock them to one tempo: opens the beat check on the set, where ⟲ Drift scan measures every track."),
    h("p", "needs", "Needs: a set folder in a Mixxx playlist"),
    folderRow(hasPickers, note), note);
  return c;
}

export function initBeatCheck(root, deps) {
  call = deps.call;
  showView = deps.showView;
  build(root);
  document.addEventListener("keydown", (e) => {
    if (root.hidden || !bc.tracks.length) return;
    if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
    if (e.key === "ArrowDown") { select(bc.sel + 1); e.preventDefault(); }
    else if (e.key === "ArrowUp") { select(bc.sel - 1); e.preventDefault(); }
    else if (e.key === " ") { togglePlay(); e.preventDefault(); }
    else if (e.key === "Escape") { call("bc_stop_preview"); }
  });
  // A reloaded page finds the session still open.
  call("bc_state").then((s) => {
    if (s.tracks.length) enter({ tracks: s.tracks, analyzer: deps.analyzer, tempo_lock: false });
    bc.busy = s.busy;
    if (s.tracks.length) renderHead();
  });
}

export function beatCheckEvent(kind, payload) {
  switch (kind) {
    case "bc_preview":
      if (payload.state === "stopped" || payload.state === "error") bc.playing = null;
      else [bc.playing, bc.previewState] = [payload.loc, payload.state];
      if (payload.state === "error") showError(payload.msg);
      break;
    case "preview_ended": bc.playing = null; break;
    case "bc_busy": bc.busy = payload; renderHead(); break;
    case "bc_track": replaceTrack(payload); renderRows(); break;
    case "bc_scan_done": showError(""); break;
    case "bc_action_done":
      if (payload.error) showError(payload.error);
      break;
    default: return;
  }
  if (el.panel) renderPanel();
}
