// The originals finder: a set folder is scanned in the background for the recordings its tracks
// sample; rows arrive with the events, an excerpt can be heard per record, and the ticked
// originals are added as a set of their own (a job whose log the main view shows).

import { errorLine, h } from "./dom.js";

let call = null;
let showView = null;
const el = {};
// The record whose excerpt is loading or playing, and its button.
const preview = { key: null, button: null };


// Whether this scan's "sf_done" came already: a scan of cached look-ups can end before the
// answer to "sf_open" arrives, and must not be shown as still looking up.
let scanDone = false;

// Set once the view is built: its error line.
let showError = null;
let act = null;

function build(root) {
  root.innerHTML = "";
  const head = h("div", "bc-head row");
  const back = h("button", "icon", "←");
  back.title = "Back to the tools (ends the search)";
  back.addEventListener("click", leave);
  el.title = h("h3", "bc-title", "Originals finder");
  head.append(back, el.title);

  el.error = h("div", "bc-error");
  el.error.id = "sf-error";
  el.error.hidden = true;
  ({ show: showError, act } = errorLine(el.error));
  const line = h("div", "row");
  el.status = h("div", "muted grow");
  el.status.id = "sf-status";
  el.count = h("span", "muted num");
  line.append(el.status, el.count);
  el.bar = h("div", "progress-fill");
  const bar = h("div", "progress sf-bar");
  bar.appendChild(el.bar);

  el.tracks = h("div", "sf-tracks");
  el.tracks.id = "sf-tracks";
  const scroll = h("div", "bc-scroll");
  scroll.appendChild(el.tracks);

  const foot = h("div", "row");
  el.playlist = h("input");
  el.playlist.id = "sf-playlist";
  el.playlist.value = "originals";
  el.playlist.title = "The Mixxx playlist (and set folder) the originals go into";
  const annotate = h("label", "check");
  el.annotate = h("input");
  el.annotate.type = "checkbox";
  el.annotate.id = "sf-annotate";
  el.annotate.checked = true;
  annotate.append(el.annotate, " Note the samples in my tracks' comments");
  el.add = h("button", "primary", "Add as set");
  el.add.id = "sf-add";
  el.add.addEventListener("click", add);
  foot.append(h("span", "grow"), h("span", "muted", "Playlist"), el.playlist, annotate, el.add);
  root.append(head, el.error, line, bar, scroll, foot);
}

// Opens the folder in the finder: the scan's rows then arrive as events.
async function open(folder, top) {
  stopPreviewLocally();
  el.tracks.innerHTML = "";
  el.bar.style.width = "0";
  el.count.textContent = "";
  el.status.textContent = "Opening…";
  showView("finder");
  scanDone = false;
  const r = await act(call("sf_open", folder, top));
  if (!r) {
    el.status.textContent = "";
    return;
  }
  if (r.error) {
    el.status.textContent = "";
    showError(r.error);
    return;
  }
  el.title.textContent = `Originals finder — ${r.set}`;
  el.total = r.total;
  if (!scanDone) el.status.textContent = `Looking up the samples of ${r.total} track(s) on Genius and MusicBrainz…`;
}

async function leave() {
  stopPreviewLocally();
  await act(call("sf_close"));
  showView("tools");
}

function stopPreviewLocally() {
  if (preview.button) preview.button.textContent = "▶";
  preview.key = null;
  preview.button = null;
}

function recordRow(s) {
  const row = h("div", "sf-record" + (s.original ? "" : " sf-other"));
  row.dataset.key = s.key;
  const tick = h("input");
  tick.type = "checkbox";
  tick.value = s.key;
  tick.disabled = !s.original;
  tick.title = s.original ? "Add this original to the set" : "Only originals can be added";
  const name = h("span", "grow", `${s.artist} – ${s.title}`);
  const kind = h("span", "tag", s.kind);
  const year = h("span", "muted num", s.year || "");
  const link = h("button", "icon", "↗");
  link.title = s.url;
  link.addEventListener("click", () => act(call("open_url", s.url)));
  const play = h("button", "icon sf-play", "▶");
  play.title = "Hear 45 s of it";
  play.addEventListener("click", () => togglePreview(s.key, play));
  row.append(tick, name, kind, year, link, play);
  return row;
}

function trackBlock(t) {
  const block = h("section", "sf-track");
  block.append(h("h4", "", t.label));
  const originals = t.samples.filter((s) => s.original);
  const others = t.samples.filter((s) => !s.original);
  if (!t.samples.length) block.append(h("p", "muted", "No samples found."));
  for (const s of originals) block.append(recordRow(s));
  if (others.length) {
    block.append(h("p", "muted sf-sampled-by", "Sampled by"));
    for (const s of others) block.append(recordRow(s));
  }
  return block;
}

async function togglePreview(key, button) {
  if (preview.key === key) {
    await act(call("sf_stop_preview"));
    return;
  }
  stopPreviewLocally();
  preview.key = key;
  preview.button = button;
  button.textContent = "…";
  if ((await act(call("sf_preview", key))) === false) stopPreviewLocally();
}

function showPreview({ key, state }) {
  if (key !== preview.key) {
    if (state === "stopped") stopPreviewLocally();
    return;
  }
  const b = preview.button;
  if (state === "loading") b.textContent = "…";
  else if (state === "playing") b.textContent = "■";
  else {
    b.textContent = state === "none" ? "—" : "▶";
    b.title = state === "none" ? "No excerpt found" : "Hear 45 s of it";
    preview.key = null;
    preview.button = null;
  }
}

async function add() {
  const keys = [...el.tracks.querySelectorAll("input[type=checkbox]:checked")].map((b) => b.value);
  const r = await act(call("sf_add", keys, el.playlist.value.trim() || "originals", el.annotate.checked));
  if (!r) return;
  if (r.error) return showError(r.error);
  if (!r.started) return showError("Another job is running — wait for it or stop it, then add again.");
  stopPreviewLocally();
  showView("main");
}

export function finderCard() {
  const c = h("div", "card finder-card");
  c.append(h("h4", "", "Originals finder"),
    h("p", "", "The recordings a set's tracks sample, to hear and add as a set of their own."),
    h("p", "needs", "Needs: a set folder"));
  const row = h("div", "row");
  const path = h("input");
  path.className = "sf-folder";
  path.placeholder = "set folder";
  path.style.flex = "1";
  const pick = h("button", "pick", "…");
  pick.title = "Choose the folder";
  pick.addEventListener("click", async () => {
    const folder = await call("choose_folder", path.value.trim() || null);
    if (folder) path.value = folder;
  });
  const top = h("input");
  top.type = "number";
  top.className = "sf-top num";
  top.min = "1";
  top.max = "20";
  top.value = "5";
  top.title = "How many per track";
  const go = h("button", "", "Find");
  go.className = "sf-open";
  go.addEventListener("click", () => {
    if (path.value.trim()) open(path.value.trim(), Math.max(1, Number(top.value) || 5));
  });
  row.append(path, pick, top, go);
  c.appendChild(row);
  return c;
}

export function initFinder(root, deps) {
  call = deps.call;
  showView = deps.showView;
  build(root);
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && !root.hidden && preview.key) act(call("sf_stop_preview"));
  });
}

// The scan's and the preview's events.
export function finderEvent(kind, payload) {
  if (!el.tracks) return;
  if (kind === "sf_track") {
    el.tracks.appendChild(trackBlock(payload));
  } else if (kind === "sf_progress") {
    el.bar.style.width = `${payload.n > 0 ? (100 * payload.i) / payload.n : 0}%`;
    el.count.textContent = `${payload.i}/${payload.n}`;
  } else if (kind === "sf_done") {
    scanDone = true;
    el.status.textContent = payload.found
      ? `${payload.found} record(s) found. Tick the originals to add and press "Add as set".`
      : "No samples found for these tracks.";
  } else if (kind === "sf_preview") {
    showPreview(payload);
  }
}
