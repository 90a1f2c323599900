// The Components card: runtime packs (from the pack installer's status), yt-dlp and Deezer (from
// the state), each with what is installed and a button that starts its installer as a job.

import { h } from "./dom.js";

const ORIGIN = { installed: "installed here", bundled: "bundled", system: "system" };

function megabytes(bytes) {
  return bytes ? ` · ${(bytes / 1048576).toFixed(bytes < 10485760 ? 1 : 0)} MB` : "";
}

// One component: its name, what is known of it (a muted second line) and, when there is
// something to install, the button.
function componentRow(name, detail, action, install) {
  const row = h("div", "row component");
  const text = h("div", "component-text");
  text.append(h("span", "component-name", name), h("span", "component-detail", detail));
  row.appendChild(text);
  if (action) {
    const go = h("button", "install", action);
    go.addEventListener("click", install);
    row.appendChild(go);
  }
  return row;
}

async function packRows(call, box, start) {
  const st = await call("runtime_status").catch((e) => ({ error: e.message }));
  if (!st.packs) {
    box.appendChild(h("p", "tag packs-missing", `Runtime packs could not be listed: ${st.error || "no answer"}.`));
    return;
  }
  const installed = st.installed || {};
  for (const [name, pack] of Object.entries(st.packs)) {
    const have = installed[name];
    const offered = pack.version || "?";
    const detail = !have ? `${offered} offered${megabytes(pack.size)}`
      : have === offered ? `${have} installed` : `${have} installed · ${offered} offered${megabytes(pack.size)}`;
    const action = !have ? "Install" : have === offered ? null : "Update";
    box.appendChild(componentRow(name, detail, action, () => start("install_runtime", [name])));
  }
}

function ytdlpRow(call, yt, start) {
  const where = yt.installed ? `${ORIGIN[yt.origin] || yt.origin}: ${yt.path}` : "not installed — links cannot be downloaded";
  const row = componentRow("yt-dlp", where, yt.origin === "installed" ? "Update" : "Install",
    () => start("install_tools", ["ytdlp"]));
  if (yt.installed) {
    // Asking the program for its version takes a moment; the row is shown first.
    const detail = row.querySelector(".component-detail");
    call("tool_versions").then((v) => {
      if (v && v.ytdlp) detail.textContent = `${v.ytdlp} · ${where}`;
    }).catch(() => {});
  }
  return row;
}

function deezerRow(dz, start) {
  const env = dz.installed ? "deemix installed" : "deemix not installed";
  const token = dz.arl ? "token stored" : "no token (Settings › Deezer)";
  return componentRow("Deezer", `${env} · ${token}`, dz.installed ? null : "Install deemix",
    () => start("install_tools", ["deezer"]));
}

export function componentsCard(call, state, showMain) {
  const c = h("div", "card components-card");
  c.id = "components-card";
  c.append(h("h4", "", "Components"), h("p", "", "Runtime packs, yt-dlp and Deezer."));
  const start = async (op, names) => {
    showMain();
    await call(op, names);
  };
  const packs = h("div", "packs");
  c.appendChild(packs);
  packRows(call, packs, start);

  const tools = state.tools || {};
  c.appendChild(ytdlpRow(call, tools.ytdlp || {}, start));
  c.appendChild(deezerRow(tools.deezer || {}, start));
  return c;
}
