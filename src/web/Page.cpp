/*
 * Holds the web page as three C string literals: the markup, the stylesheet and the script. The
 * markup loads app.css and app.js by relative name, so whatever serves the page must answer those
 * names with PageStyle and PageScript. The script finds its elements by the ids given in the
 * markup (status, polling, updated, settings, regular, special and the chart- controls). The
 * stylesheet styles the classes the script sets (on, lost, ok, failed, state, val, empty, band,
 * fail), so renaming an id or a class means changing it in every place that uses it.
 */
#include "web/Page.h"

namespace kelvix::web {

// Both tables start with an empty thead and tbody because fillList replaces exactly these, through
// table.tHead and table.tBodies[0]; without them replaceChild would throw. The chart section
// starts hidden and is revealed by openChart. The range buttons carry their span in seconds in
// data-span (3600, 86400 and 604800 for an hour, a day and a week), which the script reads with
// Number. The SVG viewBox of 800 by 300 matches the W and H that drawChart computes with, and
// preserveAspectRatio none stretches the drawing to whatever box the stylesheet gives it.
const char* PageHtml() {
  // A raw string literal, so quotes and backslashes in the markup need no escaping; the markup
  // must never contain the closing sequence )HTML".
  return R"HTML(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Kelvix</title>
<link rel="stylesheet" href="app.css">
</head>
<body>
<header>
  <h1>Kelvix</h1>
  <span id="polling" class="badge"></span>
  <span id="updated"></span>
</header>
<p id="status" class="status"></p>
<dl id="settings"></dl>
<h2>Датчики</h2>
<div class="scroll"><table id="regular"><thead></thead><tbody></tbody></table></div>
<h2>Спец. датчики</h2>
<div class="scroll"><table id="special"><thead></thead><tbody></tbody></table></div>
<section id="chart" hidden>
  <h2 id="chart-title"></h2>
  <div class="controls">
    <button type="button" data-span="3600">Час</button>
    <button type="button" data-span="86400">Сутки</button>
    <button type="button" data-span="604800">Неделя</button>
    <label>с <input type="datetime-local" id="chart-from"></label>
    <label>по <input type="datetime-local" id="chart-to"></label>
    <button type="button" id="chart-period">Период</button>
    <select id="chart-field"></select>
    <button type="button" id="chart-close">Закрыть</button>
  </div>
  <p id="chart-note"></p>
  <svg id="chart-svg" viewBox="0 0 800 300" preserveAspectRatio="none" role="img"></svg>
</section>
<script src="app.js"></script>
</body>
</html>
)HTML";
}

// The row classes ok and failed, taken from each sensor's state, colour only the row's state cell;
// class lost turns the status bar red after a failed poll. Cells and headers with class empty are
// hidden below 600 pixels of width, which is how value columns that are blank in every row are
// dropped on a phone. Non-scaling strokes keep the band outline and failure lines at their pixel
// width while the SVG is stretched to the box.
const char* PageStyle() {
  // Ends at the sequence )CSS", which the stylesheet must never contain.
  return R"CSS(body { font-family: "DejaVu Sans", sans-serif; margin: 0.5em; color: #111; background: #fafafa; }
header { display: flex; flex-wrap: wrap; align-items: baseline; gap: 0.8em; }
h1 { font-size: 1.4em; margin: 0.2em 0; }
h2 { font-size: 1.1em; margin: 0.8em 0 0.3em; }
.badge { padding: 0.1em 0.5em; border-radius: 0.3em; background: #ddd; }
.badge.on { background: #c8e6c9; }
.status { min-height: 1.2em; padding: 0.3em; background: #eee; border: 1px solid #ccc; margin: 0.3em 0; }
.status.lost { background: #ffcdd2; }
dl { display: grid; grid-template-columns: max-content auto; gap: 0.1em 0.8em; margin: 0.3em 0; }
dt { color: #555; } dd { margin: 0; }
.scroll { overflow-x: auto; }
table { border-collapse: collapse; font-size: 0.95em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.4em; text-align: left; white-space: nowrap; }
th { background: #e8e8e8; }
tbody tr { cursor: pointer; }
tbody tr:hover { background: #e3f2fd; }
tr.failed td.state { background: #ef9a9a; font-weight: bold; }
tr.ok td.state { background: #c8e6c9; }
td.val { text-align: right; font-variant-numeric: tabular-nums; }
.controls { display: flex; flex-wrap: wrap; gap: 0.4em; align-items: center; }
button, select, input { font-size: 1em; padding: 0.2em 0.5em; }
#chart-svg { width: 100%; height: 50vh; max-height: 400px; background: #fff; border: 1px solid #ccc; }
#chart-svg .band { fill: #90caf9; stroke: #1565c0; stroke-width: 1; vector-effect: non-scaling-stroke; }
#chart-svg .fail { stroke: #c62828; stroke-width: 2; vector-effect: non-scaling-stroke; }
#chart-svg text { font-size: 12px; fill: #333; }
@media (max-width: 600px) { body { font-size: 14px; } th, td { padding: 0.15em 0.25em; } .empty { display: none; } }
)CSS";
}

// The script polls api/readings and redraws only when the reply's sequence differs from the last
// one shown. The next poll is scheduled only after the current one finishes, so requests never
// overlap, and a failed request marks the status as lost and polling carries on. The first reply
// may open a chart named in the address: #chart= followed by 16 capital hex digits, with an
// optional number of seconds back from now, 3600 by default. fillList marks a value column empty
// when no row has text for it; header i (2 to 7) maps to value i - 2. Clicking a row puts its
// chart into the address and opens it.
const char* PageScript() {
  // openChart ignores rows whose ROM has no fields and starts on the first field. loadChart fills
  // the date inputs through inputTime, which shifts by the time-zone offset so toISOString yields
  // local time: 12:00 UTC at UTC+3 (offset -180) becomes T15:00. A refusal's text goes to the note
  // and clears the drawing. drawChart widens a flat range by 0.5 on each side and uses 0 to 1 when
  // there are no buckets. Usual spacing is the larger of the bucket width and the median gap; with
  // a median of 60 s, a gap over 180 s starts a new band, and a lone bucket gets a 2 px wedge.
  return R"JS('use strict';
// The page reads the readings every two seconds and redraws the lists when they changed.
// Every text goes in as text, never as markup: names come from the operator.
const POLL_MS = 2000;
let sequence = -1;
let chart = null;  // {rom, name, fields, field, from, to}

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}

function localTime(epoch) {
  if (epoch === null || epoch === undefined) return '—';
  const d = new Date(epoch * 1000);
  const p = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) + ' ' + p(d.getHours()) + ':' + p(d.getMinutes()) + ':' + p(d.getSeconds());
}

const STATE_TEXT = { ok: 'исправен', failed: 'отказ', none: 'нет данных' };

// Columns: name and state first, so a phone shows them without scrolling; value columns
// that are empty in every row are marked, and a narrow screen leaves them out.
function fillList(id, rows, withTime) {
  const table = document.getElementById(id);
  const names = ['T Name', 'Состояние', 'Val1', 'Val2', 'Val3', 'Val4', 'Val5', 'Val6'];
  if (withTime) names.push('Time');
  names.push('Последнее чтение', 'ROM');
  const empty = [0, 1, 2, 3, 4, 5].map((k) => rows.every((r) => !r.values[k]));
  const head = document.createElement('thead');
  const htr = head.insertRow();
  names.forEach((n, i) => htr.appendChild(el('th', n, i >= 2 && i < 8 && empty[i - 2] ? 'empty' : '')));
  const body = document.createElement('tbody');
  for (const r of rows) {
    const tr = el('tr', null, r.state);
    tr.dataset.rom = r.rom;
    tr.dataset.state = r.state;
    tr.appendChild(el('td', r.name, 'name'));
    tr.appendChild(el('td', STATE_TEXT[r.state] + (r.mark ? ' (' + r.mark + ')' : ''), 'state'));
    r.values.forEach((v, k) => tr.appendChild(el('td', v, empty[k] ? 'val empty' : 'val')));
    if (withTime) tr.appendChild(el('td', r.time || '', 'time'));
    tr.appendChild(el('td', localTime(r.lastGood), 'last'));
    tr.appendChild(el('td', r.rom, 'rom'));
    tr.addEventListener('click', () => { history.replaceState(null, '', '#chart=' + r.rom); openChart(r); });
    body.appendChild(tr);
  }
  table.replaceChild(head, table.tHead);
  table.replaceChild(body, table.tBodies[0]);
}

function show(data) {
  const status = document.getElementById('status');
  status.textContent = data.status;
  status.classList.remove('lost');
  const polling = document.getElementById('polling');
  polling.textContent = data.polling ? 'Опрос идёт' : 'Опрос остановлен';
  polling.classList.toggle('on', data.polling);
  const dl = document.getElementById('settings');
  dl.replaceChildren();
  for (const s of data.settings) { dl.appendChild(el('dt', s.caption)); dl.appendChild(el('dd', s.text)); }
  fillList('regular', data.regular, false);
  fillList('special', data.special, true);
  document.body.dataset.sequence = data.sequence;
}

async function poll() {
  try {
    const res = await fetch('api/readings', { cache: 'no-store', credentials: 'same-origin' });
    if (!res.ok) throw new Error(res.status + ' ' + res.statusText);
    const data = await res.json();
    if (data.sequence !== sequence) {
      const first = sequence < 0;
      sequence = data.sequence;
      show(data);
      if (first) openLinkedChart(data);
    }
    document.getElementById('updated').textContent = localTime(data.time);
  } catch (e) {
    const status = document.getElementById('status');
    status.textContent = 'Нет связи с Kelvix: ' + e.message;
    status.classList.add('lost');
  }
  setTimeout(poll, POLL_MS);
}

// A link to the page may name a sensor's chart, and the seconds it spans back from now:
// #chart=ROM or #chart=ROM:SECONDS.
function openLinkedChart(data) {
  const m = /^#chart=([0-9A-F]{16})(?::([0-9]{1,8}))?$/.exec(location.hash);
  if (!m) return;
  const row = data.regular.concat(data.special).find((r) => r.rom === m[1]);
  if (row) openChart(row, m[2] ? Number(m[2]) : 3600);
}

function inputTime(epoch) {
  const d = new Date(epoch * 1000 - new Date(epoch * 1000).getTimezoneOffset() * 60000);
  return d.toISOString().slice(0, 16);
}

function openChart(row, span) {
  if (!row.fields || !row.fields.length) return;
  const now = Math.floor(Date.now() / 1000);
  chart = { rom: row.rom, name: row.name, fields: row.fields, field: row.fields[0], from: now - (span || 3600), to: now };
  const select = document.getElementById('chart-field');
  select.replaceChildren();
  for (const f of row.fields) { const o = el('option', f); o.value = f; select.appendChild(o); }
  select.hidden = row.fields.length < 2;
  document.getElementById('chart').hidden = false;
  document.getElementById('chart-title').textContent = row.name + ' · ' + row.rom;
  loadChart();
  document.getElementById('chart').scrollIntoView({ behavior: 'smooth' });
}

async function loadChart() {
  if (!chart) return;
  document.getElementById('chart-from').value = inputTime(chart.from);
  document.getElementById('chart-to').value = inputTime(chart.to);
  const note = document.getElementById('chart-note');
  const q = 'api/history?rom=' + encodeURIComponent(chart.rom) + '&field=' + encodeURIComponent(chart.field) +
            '&from=' + chart.from + '&to=' + chart.to;
  try {
    const res = await fetch(q, { cache: 'no-store', credentials: 'same-origin' });
    const text = await res.text();
    if (!res.ok) { note.textContent = text; drawChart(null); return; }
    const data = JSON.parse(text);
    note.textContent = data.buckets.length ? '' : 'Нет данных за период';
    drawChart(data);
  } catch (e) {
    note.textContent = 'Нет связи с Kelvix: ' + e.message;
  }
}

function svg(tag, attrs, text) {
  const e = document.createElementNS('http://www.w3.org/2000/svg', tag);
  for (const k in attrs) e.setAttribute(k, attrs[k]);
  if (text !== undefined) e.textContent = text;
  return e;
}

// Each bucket's minimum and maximum make a band; a failure is a red line at its moment.
function drawChart(data) {
  const box = document.getElementById('chart-svg');
  box.replaceChildren();
  if (!data) return;
  const W = 800, H = 300, L = 50, R = 10, T = 10, B = 25;
  let lo = Infinity, hi = -Infinity;
  for (const b of data.buckets) { lo = Math.min(lo, b.min); hi = Math.max(hi, b.max); }
  if (!isFinite(lo)) { lo = 0; hi = 1; }
  if (hi - lo < 1e-9) { lo -= 0.5; hi += 0.5; }
  const x = (t) => L + (t - data.from) / (data.to - data.from) * (W - L - R);
  const y = (v) => T + (hi - v) / (hi - lo) * (H - T - B);
  box.appendChild(svg('line', { x1: L, y1: T, x2: L, y2: H - B, stroke: '#999' }));
  box.appendChild(svg('line', { x1: L, y1: H - B, x2: W - R, y2: H - B, stroke: '#999' }));
  box.appendChild(svg('text', { x: 2, y: T + 10 }, hi.toFixed(2)));
  box.appendChild(svg('text', { x: 2, y: H - B }, lo.toFixed(2)));
  box.appendChild(svg('text', { x: L, y: H - 5 }, localTime(data.from)));
  box.appendChild(svg('text', { x: W - R, y: H - 5, 'text-anchor': 'end' }, localTime(data.to)));
  // Runs of buckets are drawn as one band; a gap over three times the usual spacing of the
  // readings (or of the buckets, when they hold several readings) breaks it. A gap counts
  // from where a bucket's readings end (a rolled-up interval covers its 5 minutes or hour).
  const gaps = [];
  for (let i = 1; i < data.buckets.length; i++) gaps.push(data.buckets[i].first - data.buckets[i - 1].end);
  gaps.sort((a, b) => a - b);
  const usual = Math.max(data.width, gaps.length ? gaps[Math.floor(gaps.length / 2)] : 0);
  let run = [];
  const flush = () => {
    if (!run.length) return;
    const top = run.map((b) => x(b.first) + ',' + y(b.max));
    const bottom = run.slice().reverse().map((b) => x(Math.max(b.last, b.first)) + ',' + y(b.min));
    if (run.length === 1) top.push((x(run[0].first) + 2) + ',' + y(run[0].max));
    box.appendChild(svg('polygon', { points: top.concat(bottom).join(' '), class: 'band' }));
    run = [];
  };
  for (const b of data.buckets) {
    if (run.length && b.first - run[run.length - 1].end > 3 * usual) flush();
    run.push(b);
  }
  flush();
  for (const t of data.failures) box.appendChild(svg('line', { x1: x(t), y1: T, x2: x(t), y2: H - B, class: 'fail' }));
}

document.querySelectorAll('#chart button[data-span]').forEach((b) => b.addEventListener('click', () => {
  if (!chart) return;
  chart.to = Math.floor(Date.now() / 1000);
  chart.from = chart.to - Number(b.dataset.span);
  loadChart();
}));
document.getElementById('chart-period').addEventListener('click', () => {
  const from = Date.parse(document.getElementById('chart-from').value);
  const to = Date.parse(document.getElementById('chart-to').value);
  if (!chart || isNaN(from) || isNaN(to) || to <= from) return;
  chart.from = Math.floor(from / 1000);
  chart.to = Math.floor(to / 1000);
  loadChart();
});
document.getElementById('chart-field').addEventListener('change', (e) => { if (chart) { chart.field = e.target.value; loadChart(); } });
document.getElementById('chart-close').addEventListener('click', () => { chart = null; document.getElementById('chart').hidden = true; });
poll();
)JS";
}

}  // namespace kelvix::web
