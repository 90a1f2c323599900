// The Stems card (a set folder or Mixxx playlists, with the club-edit and export switches) and
// the Samples card (a set folder and the stem files in it as ticks).

import { h } from "./dom.js";

// A settings switch shown on a card: it reads and writes the same setting as the main view.
function settingSwitch(call, state, key, label) {
  const l = h("label", "check");
  const box = document.createElement("input");
  box.type = "checkbox";
  box.className = `stems-${key}`;
  box.checked = !!state.settings[key];
  box.addEventListener("change", () => call("set_settings", { [key]: box.checked }));
  l.append(box, document.createTextNode(" " + label));
  return l;
}

function folderRow(call, placeholder) {
  const row = h("div", "row");
  const path = document.createElement("input");
  path.placeholder = placeholder;
  path.style.flex = "1";
  const pick = h("button", "pick", "…");
  pick.title = "Choose the folder";
  pick.addEventListener("click", async () => {
    const folder = await call("choose_folder", path.value.trim() || null);
    if (folder) {
      path.value = folder;
      path.dispatchEvent(new Event("change"));
    }
  });
  row.append(path, pick);
  return { row, path };
}

// Shown wherever stems are asked for while only the built-in splitter is there.
export const DSP_NOTE = "Built-in DSP splitter (rough separation — install the stems pack for ML stems).";

export function stemsCard(call, state, start) {
  const c = h("div", "card stems-card");
  c.append(h("h4", "", "Stems"), h("p", "", "Five-stem .stem.mp4 files for Mixxx; club edits as switched."),
    h("p", "needs", "Needs: a set folder or Mixxx playlists"));
  if (!state.stems.ml) {
    c.appendChild(h("p", "tag stems-dsp",
      `${DSP_NOTE} Its stems are kept until you delete the set's "stems" folder.`));
  }
  const { row, path } = folderRow(call, "set folder");
  const go = h("button", "stems-run", "Run");
  row.appendChild(go);
  const lists = document.createElement("select");
  lists.multiple = true;
  lists.size = 4;
  lists.className = "stems-playlists";
  call("list_playlists").then((all) => {
    for (const p of all || []) lists.add(new Option(`${p.name} (${p.count})`, p.name));
  });
  const goLists = h("button", "stems-run-playlists", "Run on playlists");
  const switches = h("div", "row");
  switches.append(settingSwitch(call, state, "opt_club", "Club edits"),
    settingSwitch(call, state, "opt_export", "rekordbox / Traktor / Serato"));
  go.addEventListener("click", async () => {
    if (!path.value.trim()) return;
    start();
    await call("start_stems_folder", path.value.trim());
  });
  goLists.addEventListener("click", async () => {
    const names = [...lists.selectedOptions].map((o) => o.value);
    if (!names.length) return;
    start();
    await call("start_stems_playlists", names);
  });
  c.append(row, lists, goLists, switches);
  return c;
}

export function samplesCard(call, start) {
  const c = h("div", "card samples-card");
  c.append(h("h4", "", "Samples from stems"),
    h("p", "", "Riffs, vocal phrases and shouts cut from the stems into the set's \"samples\" folder."),
    h("p", "needs", "Needs: a set folder with stems"));
  const { row, path } = folderRow(call, "set folder");
  const go = h("button", "samples-run", "Run");
  row.appendChild(go);
  const ticks = h("div", "samples-stems");
  path.addEventListener("change", async () => {
    ticks.innerHTML = "";
    const stems = await call("list_stems", path.value.trim());
    if (!stems) {
      ticks.appendChild(h("span", "tag", "No \"stems\" folder here — make stems first."));
      return;
    }
    for (const s of stems) {
      const l = h("label", "check");
      const box = document.createElement("input");
      box.type = "checkbox";
      box.value = s.path;
      l.append(box, document.createTextNode(" " + s.name));
      ticks.appendChild(l);
    }
  });
  go.addEventListener("click", async () => {
    if (!path.value.trim()) return;
    const files = [...ticks.querySelectorAll("input:checked")].map((b) => b.value);
    start();
    await call("start_samples", path.value.trim(), files);
  });
  c.append(row, ticks);
  return c;
}
