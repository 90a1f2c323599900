// The "Identify a mix" view: a link or file in, live recognitions while the job runs, then the
// timed tracklist with a listen button per row, a harder scan for unknown stretches, copying,
// and downloading the ticked rows as a set.

import { errorLine, h } from "./dom.js";

let call = null;
let showView = null;
const el = {};
// `job`: what the view last started ("identify", "index", "refine"); its events are ours.
const sid = { items: [], job: null };


function clock(s) {
  const t = Math.max(0, Math.round(s));
  const hh = Math.floor(t / 3600), mm = Math.floor(t / 60) % 60, ss = t % 60;
  const two = (n) => String(n).padStart(2, "0");
  return hh ? `${hh}:${two(mm)}:${two(ss)}` : `${two(mm)}:${two(ss)}`;
}

// Set once the view is built: its error line.
let showError = null;
let act = null;

function build(root, recognizer) {
  root.innerHTML = "";
  const head = h("div", "bc-head row");
  const back = h("button", "icon", "←");
  back.title = "Back to the tools";
  back.addEventListener("click", () => showView("tools"));
  head.append(back, h("h3", "bc-title", "Identify a mix"));

  const form = h("div", "row");
  el.source = h("input");
  el.source.id = "sid-source";
  el.source.placeholder = "Link to a mix (YouTube, SoundCloud, Mixcloud…) or the path of its audio file";
  el.source.style.flex = "1";
  const thorough = h("label", "check");
  el.thorough = h("input");
  el.thorough.type = "checkbox";
  el.thorough.id = "sid-thorough";
  el.thorough.checked = true;
  thorough.append(el.thorough, " Thorough");
  thorough.title = "Scan the unknown stretches again, finer and with tempo corrections (slower)";
  el.recognizer = h("select");
  el.recognizer.id = "sid-recognizer";
  for (const [v, label] of [["shazam", "Shazam (online)"], ["library", "My library (offline)"]]) {
    const o = h("option", "", label);
    o.value = v;
    el.recognizer.appendChild(o);
  }
  el.recognizer.value = recognizer || "shazam";
  el.go = h("button", "primary", "Identify");
  el.go.id = "sid-go";
  el.index = h("button", "", "Index my library");
  el.index.title = "Fingerprint your tracks under the base folder for the offline recognizer";
  form.append(el.source, thorough, el.recognizer, el.go, el.index);

  el.error = h("div", "bc-error");
  el.error.id = "sid-error";
  el.error.hidden = true;
  ({ show: showError, act } = errorLine(el.error));
  el.status = h("div", "muted", "Paste a link or a file path and press Identify.");
  el.status.id = "sid-status";
  el.hits = h("div", "sid-hits muted num");
  el.hits.id = "sid-hits";

  const table = h("table", "bc-table");
  const hr = h("tr");
  for (const c of ["", "Time", "Track", "Confidence", "Source", "", ""]) hr.appendChild(h("th", "", c));
  const thead = h("thead");
  thead.appendChild(hr);
  el.rows = h("tbody");
  el.rows.id = "sid-rows";
  table.append(thead, el.rows);
  const scroll = h("div", "bc-scroll");
  scroll.appendChild(table);

  const foot = h("div", "row");
  el.copy = h("button", "", "Copy tracklist");
  el.copy.id = "sid-copy";
  el.name = h("input");
  el.name.id = "sid-name";
  el.name.placeholder = "Set name";
  el.download = h("button", "primary", "Download ticked as a set");
  el.download.id = "sid-download";
  foot.append(el.copy, h("span", "grow"), el.name, el.download);
  root.append(head, form, el.error, el.status, el.hits, scroll, foot);

  el.go.addEventListener("click", start);
  el.source.addEventListener("keydown", (e) => { if (e.key === "Enter") start(); });
  el.index.addEventListener("click", () => startJob("index", call("start_setid_index", [])));
  el.copy.addEventListener("click", copyTracklist);
  el.download.addEventListener("click", download);
}

async function start() {
  const source = el.source.value.trim();
  if (!source) return showError("Paste a link to a mix or the path of a mix file.");
  el.hits.textContent = "";
  el.rows.innerHTML = "";
  await startJob("identify", call("start_setid", source, {
    thorough: el.thorough.checked, recognizer: el.recognizer.value,
  }));
}

async function startJob(kind, promise) {
  sid.job = kind;
  const ok = await act(promise);
  if (ok === false) showError("Another job is running — wait for it or stop it first.");
  if (!ok) sid.job = null;
}

function render(state) {
  sid.items = state ? state.items : [];
  el.rows.innerHTML = "";
  if (!state) return;
  if (!el.name.dataset.touched) el.name.value = state.name;
  sid.items.forEach((it, i) => {
    const tr = h("tr");
    tr.className = it.unknown ? "sid-unknown" : "";
    const tick = h("input");
    tick.type = "checkbox";
    tick.checked = !it.unknown && it.confidence !== "laag";
    tick.disabled = it.unknown;
    tick.dataset.index = i;
    const cell = (child) => { const td = h("td"); td.append(child); return td; };
    const name = it.unknown ? `ID – ID (unknown until ${clock(it.end)})` : `${it.artist} – ${it.title}`;
    const play = h("button", "icon", "▶");
    play.title = "Listen to 15 s from here";
    play.addEventListener("click", async () => {
      if ((await act(call("setid_preview", i))) === false) showError("No clip could be made from here.");
    });
    const harder = h("button", "", "scan harder");
    harder.hidden = !it.unknown;
    harder.title = "Scan this stretch again, finer and with ±10 % tempo corrections";
    harder.addEventListener("click", () => startJob("refine", call("setid_refine", i)));
    tr.append(cell(tick), cell(clock(it.start)), cell(name), cell(it.confidence), cell(it.source),
      cell(play), cell(harder));
    el.rows.appendChild(tr);
  });
}

async function copyTracklist() {
  const text = await act(call("setid_tracklist"));
  if (text === null) return;
  try {
    await navigator.clipboard.writeText(text);
    el.status.textContent = "Tracklist copied.";
  } catch {
    showError("The clipboard is not available here; the tracklist is in the log.");
  }
}

async function download() {
  const rows = [...el.rows.querySelectorAll("input[type=checkbox]:checked")].map((b) => Number(b.dataset.index));
  if (!rows.length) return showError("Tick at least one named track.");
  const ok = await act(call("setid_download", rows, el.name.value.trim() || null));
  if (ok) showView("main");
}

export function setidCard(open) {
  const c = h("div", "card");
  c.append(h("h4", "", "Identify a mix"),
    h("p", "", "The tracks of a DJ mix as a timed tracklist, ready to download as a set."),
    h("p", "needs", "Needs: a link or an audio file"));
  const row = h("div", "row");
  const b = h("button", "", "Open");
  b.id = "sid-open";
  b.addEventListener("click", open);
  row.appendChild(b);
  c.appendChild(row);
  return c;
}

export async function initSetid(root, deps) {
  call = deps.call;
  showView = deps.showView;
  build(root, deps.recognizer);
  el.name.addEventListener("input", () => { el.name.dataset.touched = "1"; });
  render(await call("setid_state"));
}

// Job events: live hits, the status line, and the result once the job is done.
export async function setidEvent(kind, payload) {
  if (!el.rows || !sid.job) return;
  if (kind === "setid_hit") {
    el.hits.textContent = `${clock(payload.t)}  ${payload.artist || ""} – ${payload.title || ""}` +
      (payload.variant ? ` (${payload.variant})` : "") + "\n" + el.hits.textContent;
  } else if (kind === "status") {
    el.status.textContent = payload;
  } else if (kind === "done") {
    const job = sid.job;
    sid.job = null;
    if (payload.cancelled) {
      el.status.textContent = "Stopped.";
    } else if (job === "index") {
      el.status.textContent = payload.result ? "Library indexed." : "Indexing failed — see the log under Set.";
    } else if (payload.result === "setid") {
      el.status.textContent = "Done.";
      render(await call("setid_state"));
    } else {
      el.status.textContent = "Nothing identified — see the log under Set.";
    }
  }
}
