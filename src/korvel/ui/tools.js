// The Components card: runtime packs (from the pack installer's status), yt-dlp and Deezer (from
// the state), each with what is installed and a button that starts its installer as a job.

import { h } from "./dom.js";

function componentRow(label, installed, install) {
  const row = h("div", "row component");
  const name = h("span", installed ? "" : "tag", label);
  name.style.flex = "1";
  row.appendChild(name);
  const go = h("button", "install", installed ? "Update" : "Install");
  go.addEventListener("click", install);
  row.appendChild(go);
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
    const label = have ? `${name} ${have} installed` : `${name} ${pack.version || ""} — not installed`;
    box.appendChild(componentRow(label, !!have, () => start("install_runtime", [name])));
  }
}

export function componentsCard(call, state, showMain) {
  const c = h("div", "card components-card");
  c.append(h("h4", "", "Components"), h("p", "", "Runtime packs, yt-dlp and Deezer."),
    h("p", "needs", "Needs: —"));
  const start = async (op, names) => {
    showMain();
    await call(op, names);
  };
  const packs = h("div", "packs");
  c.appendChild(packs);
  packRows(call, packs, start);

  const tools = state.tools || {};
  const yt = tools.ytdlp || {};
  c.appendChild(componentRow(yt.installed ? `yt-dlp installed (${yt.path})` : "yt-dlp — not installed",
    !!yt.installed, () => start("install_tools", ["ytdlp"])));
  const dz = tools.deezer || {};
  c.appendChild(componentRow(dz.installed ? "Deezer (deemix) installed" : "Deezer (deemix) — not installed",
    !!dz.installed, () => start("install_tools", ["deezer"])));
  return c;
}
