/*
 * Holds the station's page, with its styles and script, as one constant text with no figures of
 * the station in it. Once loaded, the script opens the event stream at /events, passing on the
 * token from the page's own address, and takes everything it shows from the JSON messages there.
 * Each message goes through apply, which replaces the station's totals, updates the tiles it names
 * and adds its runs to the list. A message marked `full` first empties the tiles and the list, so
 * a client that reconnects can start afresh.
 */
#include "station_page.h"

namespace orvan::web {

namespace {

// clang-format off
constexpr std::string_view kPage = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Update station</title>
<style>
:root { color-scheme: dark; --bg: #101418; --card: #1b2129; --text: #e8edf2; --dim: #8b97a5;
  --blue: #3d8bfd; --green: #2fb464; --red: #e5484d; --amber: #f2a93b; }
* { box-sizing: border-box; }
body { margin: 0; background: var(--bg); color: var(--text);
  font: clamp(13px, .75vw + 8px, 22px)/1.35 system-ui, sans-serif; }
header { display: flex; flex-wrap: wrap; gap: .4em 2em; align-items: baseline;
  padding: .6em 1em; background: #0b0e11; border-bottom: 1px solid #2a323c; }
header .image { flex: 1 1 20em; min-width: 0; }
header .name { font-weight: 600; overflow-wrap: anywhere; }
.dim { color: var(--dim); }
.counts { display: flex; gap: 1.2em; flex-wrap: wrap; }
.count b { font-size: 1.6em; display: block; line-height: 1.1; }
.count.completed b { color: var(--green); } .count.failed b { color: var(--red); }
.count.updating b { color: var(--blue); }
#link { font-size: .8em; }
main { padding: 1em; }
#tiles { display: grid; gap: .8em; grid-template-columns: repeat(auto-fill, minmax(min(100%, 17em), 1fr)); }
.tile { background: var(--card); border-radius: .5em; padding: .7em .9em; border-left: .45em solid var(--dim);
  min-width: 0; }
.tile .port { font-weight: 700; font-size: 1.15em; overflow-wrap: anywhere; }
.tile .description { font-size: .8em; color: var(--dim); overflow-wrap: anywhere; min-height: 1.1em; }
.tile .state { font-size: 1.5em; font-weight: 700; margin-top: .2em; }
.tile .detail { font-size: .85em; overflow-wrap: anywhere; }
.tile .bar { height: .6em; background: #2a323c; border-radius: .3em; overflow: hidden; margin: .35em 0; }
.tile .bar div { height: 100%; width: 0; background: var(--blue); transition: width .3s; }
.tile[data-state="updating"] { border-color: var(--blue); } .tile[data-state="updating"] .state { color: var(--blue); }
.tile[data-state="completed"] { border-color: var(--green); } .tile[data-state="completed"] .state { color: var(--green); }
.tile[data-state="failed"] { border-color: var(--red); background: #2a1719; } .tile[data-state="failed"] .state { color: var(--red); }
.tile[data-state="in_use"] { border-color: var(--amber); } .tile[data-state="in_use"] .state { color: var(--amber); }
.tile[data-state="gone"] { opacity: .55; }
h2 { font-size: 1em; color: var(--dim); margin: 1.5em 0 .4em; font-weight: 600; }
.runs { overflow-x: auto; }
table { border-collapse: collapse; width: 100%; font-size: .8em; }
th, td { text-align: left; padding: .25em .6em; border-bottom: 1px solid #2a323c; white-space: nowrap; }
td.wrap { white-space: normal; overflow-wrap: anywhere; }
td.completed { color: var(--green); } td.failed, td.bad { color: var(--red); }
@media (max-width: 40em) { header { gap: .3em 1em; } .count b { font-size: 1.25em; } }
</style>
</head>
<body>
<header>
  <div class="image"><div class="name" id="image-name">&nbsp;</div>
    <div class="dim" id="image-detail"></div></div>
  <div class="counts">
    <div class="count completed"><b id="completed">0</b>completed</div>
    <div class="count failed"><b id="failed">0</b>failed</div>
    <div class="count updating"><b id="updating">0</b>updating</div>
    <div class="count"><b id="yield">&ndash;</b>first-pass yield</div>
    <div class="count"><b id="elapsed">0:00:00</b><span id="link" class="dim">connecting</span></div>
  </div>
</header>
<main>
  <div id="tiles"></div>
  <h2>Last runs</h2>
  <div class="runs"><table><thead><tr><th>ended (UTC)</th><th>port</th><th>result</th>
    <th>before</th><th>after</th><th>time</th><th>failure</th></tr></thead>
    <tbody id="runs"></tbody></table></div>
</main>
<script>
"use strict";
// Every text of the station goes in as text (textContent), never as markup.
const RUNS_KEPT = 50;
const tiles = new Map();
let runs = [];
let station = null;
let receivedAt = 0;
const STATE_WORDS = { waiting: "waiting", updating: "updating", completed: "completed",
  failed: "failed", in_use: "in use", gone: "gone" };

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}
function setText(id, text) { document.getElementById(id).textContent = text; }
function clock(seconds) {
  seconds = Math.max(0, Math.floor(seconds));
  const h = Math.floor(seconds / 3600), m = Math.floor(seconds / 60) % 60, s = seconds % 60;
  return h + ":" + String(m).padStart(2, "0") + ":" + String(s).padStart(2, "0");
}
function elapsedNow() {
  return station ? station.elapsed_seconds + (performance.now() - receivedAt) / 1000 : 0;
}
// "105" -> "1.05", as the dialog shows a version.
function version(digits) {
  if (digits === null || digits === undefined) return "-";
  const n = Number(digits);
  return Number.isFinite(n) ? (n / 100).toFixed(2) : String(digits);
}
function versions(v) { return v ? [v.main, v.sub, v.gps].map(version).join("/") : "-"; }
function failureText(f) {
  if (!f) return "";
  return f.phase + " at " + f.step + (f.block !== null && f.block !== undefined ? " " + f.block : "") +
    (f.device ? ": " + f.device.replace(/_/g, " ") : "");
}

function renderTile(t) {
  let tile = tiles.get(t.port);
  if (!tile) {
    tile = el("div", "tile");
    tile.dataset.port = t.port;
    for (const part of ["port", "description", "state", "bar", "detail versions", "detail time",
                        "detail why"]) {
      tile.appendChild(el("div", part));
    }
    tile.querySelector(".bar").appendChild(el("div"));
    tiles.set(t.port, tile);
    document.getElementById("tiles").appendChild(tile);
  }
  tile.dataset.state = t.state;
  tile.data = t;
  tile.querySelector(".port").textContent = t.port;
  tile.querySelector(".description").textContent = t.description || "";
  let state = STATE_WORDS[t.state] || t.state;
  if (t.state === "updating") state += (t.phase ? " " + t.phase : "") + " " + t.percent + "%";
  if (t.state === "failed" && t.result && t.result !== "failed") state += " (" + t.result.replace(/_/g, " ") + ")";
  tile.querySelector(".state").textContent = state;
  const bar = tile.querySelector(".bar");
  bar.style.visibility = t.state === "updating" ? "visible" : "hidden";
  bar.firstChild.style.width = (t.state === "updating" ? t.percent : 0) + "%";
  tile.querySelector(".versions").textContent = t.model
    ? t.model + "  " + (t.before || "-") + (t.after ? " \u2192 " + t.after : "") : "";
  let why = "";
  if (t.state === "failed") why = t.failure || t.message || "";
  if (t.state === "in_use") why = t.in_use_by || "";
  if (t.state === "waiting") why = "waiting for a device";
  if (t.state === "gone") why = "unplugged: the next device here is updated";
  tile.querySelector(".why").textContent = why;
  renderTime(tile);
}
function renderTime(tile) {
  const t = tile.data;
  let text = "";
  if (t.state === "updating" && t.run_started !== null) text = clock(elapsedNow() - t.run_started);
  else if (t.seconds !== null && t.seconds !== undefined) text = t.seconds.toFixed(1) + " s";
  tile.querySelector(".time").textContent = text;
}
function renderRuns() {
  const body = document.getElementById("runs");
  const rows = [];
  for (const r of runs.slice().reverse()) {
    const row = el("tr");
    row.appendChild(el("td", "", (r.time || "").replace("T", " ").replace(/\.\d+Z$/, "")));
    row.appendChild(el("td", "wrap", r.port));
    row.appendChild(el("td", r.result === "completed" ? "completed" : "failed", r.result));
    row.appendChild(el("td", "", versions(r.before)));
    row.appendChild(el("td", r.versions_match_image === false ? "bad" : "", versions(r.after)));
    row.appendChild(el("td", "", r.seconds !== null ? r.seconds.toFixed(1) + " s" : "-"));
    row.appendChild(el("td", "wrap", failureText(r.failure)));
    rows.push(row);
  }
  body.replaceChildren(...rows);
}
function renderHead() {
  const image = station.image;
  setText("image-name", image.name);
  const v = image.versions;
  document.title = "Update station: " + station.completed + " completed, " + station.failed + " failed";
  setText("image-detail", "SHA-256 " + image.sha256_short + "\u2026  Main " + (v.main || "-") +
    "  Sub " + (v.sub || "-") + "  GPS " + (v.gps || "-") + "  sound " + (v.sound || "-"));
  setText("completed", station.completed);
  setText("failed", station.failed);
  setText("updating", station.updating);
  setText("yield", station.first_pass_yield === null ? "\u2013"
    : (station.first_pass_yield * 100).toFixed(1) + "%");
  setText("elapsed", clock(elapsedNow()));
}
function apply(message) {
  if (message.full) {
    tiles.clear();
    runs = [];
    document.getElementById("tiles").replaceChildren();
  }
  station = message.station;
  receivedAt = performance.now();
  for (const t of message.ports) renderTile(t);
  if (message.runs.length) {
    runs = runs.concat(message.runs).slice(-RUNS_KEPT);
    renderRuns();
  }
  renderHead();
}

const token = new URLSearchParams(location.search).get("token");
const events = new EventSource("/events" + (token ? "?token=" + encodeURIComponent(token) : ""));
events.addEventListener("state", (e) => { apply(JSON.parse(e.data)); setText("link", "live"); });
events.addEventListener("update", (e) => apply(JSON.parse(e.data)));
events.onerror = () => setText("link", "reconnecting\u2026");
setInterval(() => {
  if (!station) return;
  setText("elapsed", clock(elapsedNow()));
  for (const tile of tiles.values()) renderTime(tile);
}, 1000);
</script>
</body>
</html>
)PAGE";
// clang-format on

}  // namespace

std::string_view StationPageHtml() {
  return kPage;
}

}  // namespace orvan::web
