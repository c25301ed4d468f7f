// The monitor's page: speaks the Foxglove WebSocket protocol (JSON encoding) with the
// server it came from and draws the scene from above, the frame timing, the objects,
// the packages, the SCP messages and the SCP console. Every text that comes from the
// simulation is put into the page as text (textContent, canvas fillText), never as HTML.
"use strict";

const SUBPROTOCOL = "foxglove.websocket.v1";
const TRAIL_POINTS = 60;
const PLOT_SECONDS = 10;
const TABLE_PERIOD_MS = 250;

const COLORS = {
  background: "#10141a",
  grid: "#222c3a",
  gridMajor: "#34445a",
  gridText: "#7d8aa0",
  trail: "#56657c",
  outline: "#e8edf5",
  front: "#ffffff",
  label: "#e8edf5",
  car: "#3a73e6",
  heavy: "#f28c1a",
  vulnerable: "#26b34d",
  other: "#9a9a9a",
  interval: "#4ea1ff",
  step: "#f2a33a",
  gap: "#ff3b3b",
};

// Object types (the record's type codes) grouped for colours and names.
const TYPE_NAMES = {
  0: "none", 1: "car", 2: "truck", 3: "van", 4: "bike", 5: "pedestrian", 6: "pedestrian group", 7: "pole",
  8: "tree", 9: "barrier", 13: "motorbike", 14: "bus", 15: "street lamp", 16: "traffic sign", 17: "headlight",
  18: "trailer", 19: "building", 20: "parking space", 21: "road works", 28: "patch", 29: "other",
  30: "semi-trailer", 31: "railcar",
};
function typeColor(type) {
  if (type === 1) return COLORS.car;
  if (type === 2 || type === 3 || type === 14 || type === 18 || type === 30) return COLORS.heavy;
  if (type === 4 || type === 5 || type === 6 || type === 13) return COLORS.vulnerable;
  return COLORS.other;
}

const $ = (id) => document.getElementById(id);

const state = {
  ws: null,
  channels: new Map(), // topic -> channel
  subs: new Map(), // subscription id -> topic
  scpService: null,
  nextCallId: 1,
  pendingCalls: new Map(),
  frame: null, // latest /objects message
  stats: null, // latest /frames message
  scpSeen: 0,
  trails: new Map(), // id -> [[x, y], ...]
  view: { cx: 0, cy: 0, scale: 10 }, // scale: canvas pixels (CSS) per metre
  userView: false, // the user (or the address) set the view: no automatic fit
  follow: "",
  sortKey: "id",
  sortUp: true,
  sceneDirty: true,
  plotDirty: true,
  tableDue: 0,
  drawnGaps: [], // x positions (CSS pixels) of the gap marks last drawn
};

// ---- the protocol ----

function connect() {
  const ws = new WebSocket(`ws://${location.host}/`, [SUBPROTOCOL]);
  ws.binaryType = "arraybuffer";
  state.ws = ws;
  setBadge($("st-link"), false, "monitor: connecting");
  ws.onopen = () => setBadge($("st-link"), true, "monitor: connected");
  ws.onclose = () => {
    setBadge($("st-link"), false, "monitor: disconnected");
    state.scpService = null;
    updateConsole("the monitor is not connected");
    state.channels.clear();
    state.subs.clear();
    setTimeout(connect, 1000);
  };
  ws.onmessage = (ev) => {
    if (typeof ev.data === "string") onText(ev.data);
    else onBinary(new DataView(ev.data));
  };
}

function onText(text) {
  let msg;
  try {
    msg = JSON.parse(text);
  } catch (e) {
    return;
  }
  switch (msg.op) {
    case "serverInfo":
      if (!(msg.capabilities || []).includes("services")) updateConsole("SCP console off: the monitor is read-only");
      break;
    case "advertise": {
      const subscriptions = [];
      for (const ch of msg.channels) {
        state.channels.set(ch.topic, ch);
        if (ch.topic === "/objects" || ch.topic === "/frames" || ch.topic === "/scp") {
          const id = state.subs.size + 1;
          state.subs.set(id, ch.topic);
          subscriptions.push({ id, channelId: ch.id });
        }
      }
      if (subscriptions.length) state.ws.send(JSON.stringify({ op: "subscribe", subscriptions }));
      break;
    }
    case "advertiseServices":
      for (const s of msg.services) if (s.name === "/scp/send") state.scpService = s;
      if (state.scpService) updateConsole("");
      break;
    case "serviceCallFailure":
      consoleLine(`refused: ${msg.message}`, "error");
      state.pendingCalls.delete(msg.callId);
      break;
    case "status":
      if (msg.level >= 1) consoleLine(`monitor: ${msg.message}`, "error");
      break;
    default:
      break;
  }
}

const decoder = new TextDecoder();

function onBinary(view) {
  const op = view.getUint8(0);
  if (op === 1) {
    const sub = view.getUint32(1, true);
    const topic = state.subs.get(sub);
    const payload = JSON.parse(decoder.decode(new Uint8Array(view.buffer, view.byteOffset + 13)));
    if (topic === "/objects") onObjects(payload);
    else if (topic === "/frames") onFrames(payload);
    else if (topic === "/scp") onScp(payload);
  } else if (op === 3) {
    const callId = view.getUint32(5, true);
    const encLen = view.getUint32(9, true);
    const payload = JSON.parse(decoder.decode(new Uint8Array(view.buffer, view.byteOffset + 13 + encLen)));
    state.pendingCalls.delete(callId);
    onScpAnswer(payload);
  }
}

// ---- data ----

function onObjects(msg) {
  state.frame = msg;
  const seen = new Set();
  for (const o of msg.objects) {
    const key = String(o.objectId);
    seen.add(key);
    let t = state.trails.get(key);
    if (!t) state.trails.set(key, (t = []));
    const last = t[t.length - 1];
    if (!last || last[0] !== o.position.x || last[1] !== o.position.y) t.push([o.position.x, o.position.y]);
    if (t.length > TRAIL_POINTS) t.shift();
  }
  for (const key of [...state.trails.keys()]) if (!seen.has(key)) state.trails.delete(key);
  if (state.follow) {
    const o = msg.objects.find((x) => String(x.objectId) === state.follow);
    if (o) {
      state.view.cx = o.position.x;
      state.view.cy = o.position.y;
    }
  } else if (!state.userView && msg.objects.length) {
    fitAll();
  }
  updateFollowList(msg.objects);
  $("objects-count").textContent = `(${msg.objects.length}${msg.objectsDropped ? `, ${msg.objectsDropped} not shown` : ""})`;
  state.sceneDirty = true;
}

function onFrames(msg) {
  state.stats = msg;
  $("st-source").textContent = msg.source;
  setBadge($("st-open"), msg.open, msg.open ? "source open" : "source closed");
  setBadge($("st-receiving"), msg.receiving, msg.receiving ? "receiving" : "no frames");
  $("st-age").textContent = msg.lastFrameAge < 0 ? "never" : `${msg.lastFrameAge.toFixed(1)} s ago`;
  $("st-frame").textContent = msg.frameNo === undefined ? "-" : String(msg.frameNo);
  $("st-simtime").textContent = msg.simTime === undefined ? "-" : `${msg.simTime.toFixed(3)} s`;
  $("st-fps").textContent = String(msg.framesPerSecond);
  $("st-mbps").textContent = msg.megabytesPerSecond.toFixed(3);
  $("st-gaps").textContent = `${msg.gapsTotal} (${msg.missingTotal} frames)`;
  $("st-malformed").textContent = String(msg.malformed);
  const tbody = $("packages").tBodies[0];
  const rows = msg.packages.map((p) => [p.name, p.id, p.entries, p.elements]);
  fillRows(tbody, rows);
  const gaps = $("gaps");
  const items = msg.gaps.slice(-8).reverse().map((g) => `frames ${g.after + 1}–${g.after + g.missing} missing (${g.missing})`);
  fillList(gaps, items);
  state.plotDirty = true;
}

function onScp(msg) {
  $("scp-count").textContent = `(${msg.total})`;
  const list = $("scp-messages");
  for (const m of msg.messages) {
    if (m.seq <= state.scpSeen) continue;
    state.scpSeen = m.seq;
    const li = document.createElement("li");
    li.textContent = `${new Date(m.recvTime * 1000).toLocaleTimeString()} ${m.sender} -> ${m.receiver}: ${m.text}`;
    list.prepend(li);
  }
  while (list.children.length > 100) list.lastChild.remove();
}

// ---- SCP console ----

function updateConsole(note) {
  const enabled = state.scpService !== null && note === "";
  $("scp-send").disabled = !enabled;
  $("scp-note").textContent = enabled ? "" : note;
}

function consoleLine(text, cls) {
  const li = document.createElement("li");
  li.textContent = text;
  if (cls) li.className = cls;
  $("scp-output").prepend(li);
  while ($("scp-output").children.length > 100) $("scp-output").lastChild.remove();
}

function sendScp(ev) {
  ev.preventDefault();
  const text = $("scp-text").value;
  if (!state.scpService || !text) return;
  const request = {
    text,
    receiver: $("scp-receiver").value || "any",
    wait: Math.min(Math.max(Number($("scp-wait").value) || 0, 0), 10),
    count: 0,
  };
  const callId = state.nextCallId++;
  const enc = new TextEncoder();
  const encoding = enc.encode("json");
  const data = enc.encode(JSON.stringify(request));
  const buf = new Uint8Array(13 + encoding.length + data.length);
  const view = new DataView(buf.buffer);
  view.setUint8(0, 2);
  view.setUint32(1, state.scpService.id, true);
  view.setUint32(5, callId, true);
  view.setUint32(9, encoding.length, true);
  buf.set(encoding, 13);
  buf.set(data, 13 + encoding.length);
  state.pendingCalls.set(callId, request);
  state.ws.send(buf);
  consoleLine(`> ${text}`, "sent");
}

function onScpAnswer(r) {
  if (r.error) consoleLine(`${r.target}: ${r.error}`, "error");
  else if (!r.answers.length) consoleLine(`${r.target}: sent, no answer`);
  for (const a of r.answers) consoleLine(`${a.sender}: ${a.text}`);
}

// ---- the scene ----

function canvasSize(canvas) {
  const dpr = window.devicePixelRatio || 1;
  const w = canvas.clientWidth, h = canvas.clientHeight;
  if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
    canvas.width = Math.round(w * dpr);
    canvas.height = Math.round(h * dpr);
  }
  return { w, h, dpr };
}

/// World (inertial x to the right, y up) to CSS pixels of the scene canvas.
function worldToScreen(x, y) {
  const c = $("scene");
  const v = state.view;
  return [c.clientWidth / 2 + (x - v.cx) * v.scale, c.clientHeight / 2 - (y - v.cy) * v.scale];
}
function screenToWorld(px, py) {
  const c = $("scene");
  const v = state.view;
  return [v.cx + (px - c.clientWidth / 2) / v.scale, v.cy - (py - c.clientHeight / 2) / v.scale];
}

/// Corners of an object's box seen from above: the box centre is the reference point
/// moved by the record's offset, turned with the heading.
function boxCorners(o) {
  const h = o.position.h, c = Math.cos(h), s = Math.sin(h);
  const cx = o.position.x + c * o.geometry.offX - s * o.geometry.offY;
  const cy = o.position.y + s * o.geometry.offX + c * o.geometry.offY;
  const hx = o.geometry.dimX / 2, hy = o.geometry.dimY / 2;
  return [[hx, hy], [-hx, hy], [-hx, -hy], [hx, -hy]].map(([a, b]) => [cx + c * a - s * b, cy + s * a + c * b]);
}

function fitAll() {
  const objs = state.frame ? state.frame.objects : [];
  if (!objs.length) return;
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const o of objs) {
    for (const [x, y] of boxCorners(o)) {
      x0 = Math.min(x0, x); x1 = Math.max(x1, x);
      y0 = Math.min(y0, y); y1 = Math.max(y1, y);
    }
  }
  const c = $("scene");
  const w = Math.max(x1 - x0, 10), h = Math.max(y1 - y0, 10);
  state.view.cx = (x0 + x1) / 2;
  state.view.cy = (y0 + y1) / 2;
  state.view.scale = Math.min(c.clientWidth / w, c.clientHeight / h) * 0.85;
  state.sceneDirty = true;
}

function gridStep(scale) {
  for (const s of [0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000])
    if (s * scale >= 40) return s;
  return 20000;
}

function drawScene() {
  const canvas = $("scene");
  const { w, h, dpr } = canvasSize(canvas);
  const g = canvas.getContext("2d");
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.fillStyle = COLORS.background;
  g.fillRect(0, 0, w, h);

  // Grid with metres.
  const step = gridStep(state.view.scale);
  const [wx0, wy1] = screenToWorld(0, 0);
  const [wx1, wy0] = screenToWorld(w, h);
  g.lineWidth = 1;
  g.font = "11px sans-serif";
  g.fillStyle = COLORS.gridText;
  for (let x = Math.ceil(wx0 / step) * step; x <= wx1; x += step) {
    const [px] = worldToScreen(x, 0);
    g.strokeStyle = Math.abs(x) < step / 2 ? COLORS.gridMajor : COLORS.grid;
    g.beginPath(); g.moveTo(Math.round(px) + 0.5, 0); g.lineTo(Math.round(px) + 0.5, h); g.stroke();
    g.fillText(`${+x.toFixed(1)} m`, px + 2, h - 4);
  }
  for (let y = Math.ceil(wy0 / step) * step; y <= wy1; y += step) {
    const [, py] = worldToScreen(0, y);
    g.strokeStyle = Math.abs(y) < step / 2 ? COLORS.gridMajor : COLORS.grid;
    g.beginPath(); g.moveTo(0, Math.round(py) + 0.5); g.lineTo(w, Math.round(py) + 0.5); g.stroke();
    g.fillText(`${+y.toFixed(1)} m`, 2, py - 2);
  }
  $("scale").textContent = `grid ${step} m`;

  const objs = state.frame ? state.frame.objects : [];
  if ($("trails").checked) {
    g.strokeStyle = COLORS.trail;
    g.lineWidth = 1.5;
    for (const t of state.trails.values()) {
      if (t.length < 2) continue;
      g.beginPath();
      t.forEach(([x, y], i) => {
        const [px, py] = worldToScreen(x, y);
        if (i === 0) g.moveTo(px, py); else g.lineTo(px, py);
      });
      g.stroke();
    }
  }
  g.lineWidth = 1;
  for (const o of objs) {
    const pts = boxCorners(o).map(([x, y]) => worldToScreen(x, y));
    g.fillStyle = typeColor(o.type);
    g.strokeStyle = COLORS.outline;
    g.beginPath();
    pts.forEach(([px, py], i) => (i === 0 ? g.moveTo(px, py) : g.lineTo(px, py)));
    g.closePath();
    g.fill();
    g.stroke();
    // The front edge, so that the heading shows.
    g.strokeStyle = COLORS.front;
    g.lineWidth = 2.5;
    g.beginPath(); g.moveTo(pts[0][0], pts[0][1]); g.lineTo(pts[3][0], pts[3][1]); g.stroke();
    g.lineWidth = 1;
  }
  // Labels above the boxes.
  g.fillStyle = COLORS.label;
  g.font = "12px sans-serif";
  g.textAlign = "center";
  for (const o of objs) {
    const pts = boxCorners(o).map(([x, y]) => worldToScreen(x, y));
    const top = Math.min(...pts.map((p) => p[1]));
    const cx = pts.reduce((s, p) => s + p[0], 0) / 4;
    g.fillText(o.name ? `${o.objectId} ${o.name}` : String(o.objectId), cx, top - 5);
  }
  g.textAlign = "start";
}

// ---- the timing plot ----

function drawPlot() {
  const canvas = $("timing");
  const { w, h, dpr } = canvasSize(canvas);
  const g = canvas.getContext("2d");
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.fillStyle = COLORS.background;
  g.fillRect(0, 0, w, h);
  state.drawnGaps = [];
  const s = state.stats;
  if (!s) return;
  const left = 40, right = w - 8, top = 8, bottom = h - 18;
  const t1 = s.now, t0 = t1 - PLOT_SECONDS;
  const hist = s.history.filter((p) => p[1] >= t0);
  let ymax = 1;
  for (const p of hist) ymax = Math.max(ymax, p[2], p[3]);
  ymax *= 1.2;
  const X = (t) => left + ((t - t0) / (t1 - t0)) * (right - left);
  const Y = (v) => bottom - (Math.max(v, 0) / ymax) * (bottom - top);
  g.strokeStyle = COLORS.grid;
  g.fillStyle = COLORS.gridText;
  g.font = "10px sans-serif";
  for (let i = 0; i <= 4; ++i) {
    const v = (ymax * i) / 4;
    g.beginPath(); g.moveTo(left, Y(v) + 0.5); g.lineTo(right, Y(v) + 0.5); g.stroke();
    g.fillText(`${v.toFixed(v < 10 ? 1 : 0)} ms`, 2, Y(v) + 3);
  }
  for (let i = 0; i <= PLOT_SECONDS; i += 2) g.fillText(`-${PLOT_SECONDS - i} s`, X(t0 + i) - 10, h - 4);
  // Gaps first, so that the lines stay visible over them.
  g.strokeStyle = COLORS.gap;
  g.lineWidth = 3;
  for (const gap of s.gaps) {
    if (gap.recvTime < t0) continue;
    const x = Math.round(X(gap.recvTime));
    g.beginPath(); g.moveTo(x, top); g.lineTo(x, bottom); g.stroke();
    state.drawnGaps.push(x);
  }
  for (const [key, color] of [[2, COLORS.interval], [3, COLORS.step]]) {
    g.strokeStyle = color;
    g.lineWidth = 1.5;
    g.beginPath();
    hist.forEach((p, i) => {
      if (i === 0) g.moveTo(X(p[1]), Y(p[key])); else g.lineTo(X(p[1]), Y(p[key]));
    });
    g.stroke();
  }
  g.lineWidth = 1;
}

// ---- tables ----

function fillRows(tbody, rows, attrs) {
  while (tbody.rows.length > rows.length) tbody.deleteRow(-1);
  rows.forEach((cells, i) => {
    const tr = tbody.rows[i] || tbody.insertRow(-1);
    while (tr.cells.length > cells.length) tr.deleteCell(-1);
    cells.forEach((v, j) => {
      const td = tr.cells[j] || tr.insertCell(-1);
      const text = String(v);
      if (td.textContent !== text) td.textContent = text;
    });
    if (attrs) attrs(tr, i);
  });
}

function fillList(ul, items) {
  while (ul.children.length > items.length) ul.lastChild.remove();
  items.forEach((text, i) => {
    const li = ul.children[i] || ul.appendChild(document.createElement("li"));
    if (li.textContent !== text) li.textContent = text;
  });
}

const norm = (c) => (c ? Math.hypot(c.x, c.y, c.z) : NaN);
const fixed = (v, n) => (Number.isFinite(v) ? v.toFixed(n) : "-");

function objectRow(o) {
  return {
    id: o.objectId, name: o.name, type: TYPE_NAMES[o.type] || `type ${o.type}`,
    x: o.position.x, y: o.position.y, z: o.position.z, h: (o.position.h * 180) / Math.PI,
    speed: norm(o.speed), accel: norm(o.acceleration),
  };
}

function updateTable() {
  if (!state.frame) return;
  const rows = state.frame.objects.map(objectRow);
  const k = state.sortKey, dir = state.sortUp ? 1 : -1;
  rows.sort((a, b) => {
    const va = a[k], vb = b[k];
    if (typeof va === "string") return dir * va.localeCompare(vb) || a.id - b.id;
    const na = Number.isFinite(va) ? va : -Infinity, nb = Number.isFinite(vb) ? vb : -Infinity;
    return dir * (na - nb) || a.id - b.id;
  });
  fillRows(
    $("objects").tBodies[0],
    rows.map((r) => [r.id, r.name, r.type, fixed(r.x, 2), fixed(r.y, 2), fixed(r.z, 2), fixed(r.h, 1),
      fixed(r.speed, 2), fixed(r.accel, 2)]),
    (tr, i) => {
      tr.dataset.id = String(rows[i].id);
      tr.classList.toggle("followed", tr.dataset.id === state.follow);
    },
  );
  for (const th of $("objects").tHead.rows[0].cells) {
    const mark = th.dataset.key === k ? (state.sortUp ? " ▲" : " ▼") : "";
    th.textContent = th.textContent.replace(/ [▲▼]$/, "") + mark;
  }
}

function updateFollowList(objs) {
  const sel = $("follow");
  const ids = objs.map((o) => String(o.objectId)).sort((a, b) => a - b);
  const have = [...sel.options].slice(1).map((o) => o.value);
  if (have.length === ids.length && have.every((v, i) => v === ids[i])) return;
  while (sel.options.length > 1) sel.remove(1);
  for (const id of ids.slice(0, 2000)) {
    const opt = document.createElement("option");
    opt.value = id;
    opt.textContent = id;
    sel.appendChild(opt);
  }
  sel.value = ids.includes(state.follow) ? state.follow : "";
}

function setBadge(el, on, text) {
  el.textContent = text;
  el.className = `badge ${on ? "on" : "off"}`;
}

// ---- interaction ----

function setFollow(id) {
  state.follow = id;
  $("follow").value = id;
  if (id) state.userView = true;
  state.sceneDirty = true;
  state.tableDue = 0;
}

function installControls() {
  const canvas = $("scene");
  let drag = null;
  canvas.addEventListener("mousedown", (e) => { drag = [e.clientX, e.clientY]; });
  window.addEventListener("mouseup", () => { drag = null; });
  window.addEventListener("mousemove", (e) => {
    if (!drag) return;
    state.view.cx -= (e.clientX - drag[0]) / state.view.scale;
    state.view.cy += (e.clientY - drag[1]) / state.view.scale;
    drag = [e.clientX, e.clientY];
    state.userView = true;
    setFollow("");
    state.userView = true;
    state.sceneDirty = true;
  });
  canvas.addEventListener("wheel", (e) => {
    e.preventDefault();
    zoomAt(e.deltaY < 0 ? 1.2 : 1 / 1.2, e.offsetX, e.offsetY);
  }, { passive: false });
  $("zoom-in").onclick = () => zoomAt(1.5, canvas.clientWidth / 2, canvas.clientHeight / 2);
  $("zoom-out").onclick = () => zoomAt(1 / 1.5, canvas.clientWidth / 2, canvas.clientHeight / 2);
  $("fit").onclick = () => { setFollow(""); state.userView = false; fitAll(); };
  $("follow").onchange = (e) => setFollow(e.target.value);
  $("trails").onchange = () => { state.sceneDirty = true; };
  $("objects").tBodies[0].addEventListener("click", (e) => {
    const tr = e.target.closest("tr");
    if (tr) setFollow(tr.dataset.id === state.follow ? "" : tr.dataset.id);
  });
  for (const th of $("objects").tHead.rows[0].cells) {
    th.addEventListener("click", () => {
      if (state.sortKey === th.dataset.key) state.sortUp = !state.sortUp;
      else { state.sortKey = th.dataset.key; state.sortUp = true; }
      state.tableDue = 0;
    });
  }
  $("scp-form").addEventListener("submit", sendScp);
  window.addEventListener("resize", () => { state.sceneDirty = state.plotDirty = true; });
}

function zoomAt(factor, px, py) {
  const [wx, wy] = screenToWorld(px, py);
  state.view.scale = Math.min(Math.max(state.view.scale * factor, 0.001), 1000);
  const [nx, ny] = screenToWorld(px, py);
  if (!state.follow) {
    state.view.cx += wx - nx;
    state.view.cy += wy - ny;
  }
  state.userView = true;
  state.sceneDirty = true;
}

/// "#view=CX,CY,SCALE" in the address fixes the view (metres, pixels per metre).
function viewFromAddress() {
  const m = /view=(-?[\d.]+),(-?[\d.]+),([\d.]+)/.exec(location.hash);
  if (!m) return;
  state.view = { cx: Number(m[1]), cy: Number(m[2]), scale: Number(m[3]) };
  state.userView = true;
}

function frameLoop(now) {
  if (state.sceneDirty) { state.sceneDirty = false; drawScene(); }
  if (state.plotDirty) { state.plotDirty = false; drawPlot(); }
  if (now >= state.tableDue) { state.tableDue = now + TABLE_PERIOD_MS; updateTable(); }
  requestAnimationFrame(frameLoop);
}

// What the page shows, for the tests that drive it.
window.sorvekMonitor = {
  view: () => ({ ...state.view, dpr: window.devicePixelRatio || 1 }),
  worldToScreen,
  frameNo: () => (state.frame ? state.frame.frameNo : null),
  objects: () => (state.frame ? state.frame.objects.length : 0),
  drawnGaps: () => state.drawnGaps.slice(),
  gapColor: COLORS.gap,
  typeColor,
};

viewFromAddress();
installControls();
requestAnimationFrame(frameLoop);
connect();
