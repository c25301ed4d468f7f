// Debian's chromium, headless, driven by playwright-core against the monitor's page:
// boxes at the pixels the view transform predicts, the objects table and its sorting,
// names shown as text, the gap marked in the timing plot, the SCP console's round
// trip, and a page of another origin refused by the WebSocket.
//   node browser.mjs CONFIG_JSON
// Exits 0 when every check held; prints the first that did not otherwise.
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import http from "node:http";

const require = createRequire(`${process.env.SORVEK_MONITOR_NODE_DIR}/package.json`);
const { chromium } = require("playwright-core");

const cfg = JSON.parse(readFileSync(process.argv[2], "utf8"));
const T = 20000;

function hexToRgb(hex) {
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
}
const close = (a, b, tol = 12) => a.every((v, i) => Math.abs(v - b[i]) <= tol);

let browser;
let foreign;
async function main() {
  browser = await chromium.launch({
    executablePath: cfg.chromium,
    headless: true,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  const context = await browser.newContext({ viewport: { width: 1400, height: 1100 }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  const v = cfg.view;
  await page.goto(`${cfg.url}#view=${v.cx},${v.cy},${v.scale}`);
  await page.waitForFunction((n) => window.sorvekMonitor && window.sorvekMonitor.objects() === n,
    cfg.objects.length, { timeout: T });

  // Boxes: inside each box its type's colour, beyond its ends and sides not.
  const size = await page.$eval("#scene", (c) => [c.clientWidth, c.clientHeight]);
  const toScreen = (x, y) => [size[0] / 2 + (x - v.cx) * v.scale, size[1] / 2 - (y - v.cy) * v.scale];
  const probes = [];
  for (const o of cfg.objects) {
    const c = Math.cos(o.h), s = Math.sin(o.h);
    const at = (along, across) => toScreen(o.cx + c * along - s * across, o.cy + s * along + c * across);
    const color = await page.evaluate((t) => window.sorvekMonitor.typeColor(t), o.type);
    probes.push({ what: `${o.id} centre`, p: at(0, 0), inside: true, color });
    probes.push({ what: `${o.id} towards its front`, p: at(0.3 * o.dimX, 0), inside: true, color });
    probes.push({ what: `${o.id} towards its back`, p: at(-0.3 * o.dimX, 0), inside: true, color });
    probes.push({ what: `${o.id} beyond its front`, p: at(0.5 * o.dimX + 1.2, 0), inside: false, color });
    probes.push({ what: `${o.id} beside it`, p: at(0, 0.5 * o.dimY + 1.2), inside: false, color });
  }
  const readPixels = () => page.evaluate((ps) => {
    const c = document.getElementById("scene");
    const g = c.getContext("2d");
    const dpr = window.devicePixelRatio || 1;
    return ps.map((p) => Array.from(g.getImageData(Math.round(p[0] * dpr), Math.round(p[1] * dpr), 1, 1).data.slice(0, 3)));
  }, probes.map((p) => p.p));
  let bad = [];
  for (let tries = 0; tries < 50; ++tries) {
    const px = await readPixels();
    bad = probes.filter((p, i) => close(px[i], hexToRgb(p.color)) !== p.inside)
      .map((p) => `${p.what} at ${p.p.map((x) => x.toFixed(1))} is ${JSON.stringify(px[probes.indexOf(p)])}`);
    if (!bad.length) break;
    await page.waitForTimeout(100);
  }
  if (bad.length) throw new Error(`boxes not where the view puts them: ${bad.join("; ")}`);

  // The table: one row per object with its id, name and position; sortable.
  const rowsOf = () => page.$$eval("#objects tbody tr", (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent)));
  await page.waitForFunction((n) => document.querySelectorAll("#objects tbody tr").length === n, cfg.objects.length, { timeout: T });
  const rows = await rowsOf();
  for (const o of cfg.objects) {
    const r = rows.find((x) => x[0] === String(o.id));
    if (!r) throw new Error(`no table row for ${o.id}`);
    if (r[1] !== o.name) throw new Error(`row ${o.id} shows name ${JSON.stringify(r[1])}, not ${JSON.stringify(o.name)}`);
    if (r[3] !== o.x.toFixed(2) || r[4] !== o.y.toFixed(2)) throw new Error(`row ${o.id} shows ${r[3]},${r[4]}`);
  }
  const byX = [...cfg.objects].sort((a, b) => a.x - b.x).map((o) => String(o.id));
  await page.click('#objects th[data-key="x"]');
  await page.waitForFunction((id) => document.querySelector("#objects tbody tr").cells[0].textContent === id, byX[0], { timeout: T });
  await page.click('#objects th[data-key="x"]');
  await page.waitForFunction((id) => document.querySelector("#objects tbody tr").cells[0].textContent === id, byX[byX.length - 1], { timeout: T });
  const html = await page.evaluate(() => ({ imgs: document.querySelectorAll("body img").length, xss: window.__xss }));
  if (html.imgs !== 0 || html.xss !== undefined) throw new Error(`a name was taken as HTML: ${JSON.stringify(html)}`);

  // The gap that the feed left: listed, and marked in the plot in the gap colour.
  await page.waitForFunction((t) => [...document.querySelectorAll("#gaps li")].some((li) => li.textContent.includes(t)),
    cfg.gapText, { timeout: T });
  await page.waitForFunction(() => window.sorvekMonitor.drawnGaps().length > 0, null, { timeout: T });
  const gapPixel = await page.evaluate(() => {
    const xs = window.sorvekMonitor.drawnGaps();
    const c = document.getElementById("timing");
    const dpr = window.devicePixelRatio || 1;
    return Array.from(c.getContext("2d").getImageData(Math.round(xs[0] * dpr), Math.round(12 * dpr), 1, 1).data.slice(0, 3));
  });
  const gapColor = await page.evaluate(() => window.sorvekMonitor.gapColor);
  if (!close(gapPixel, hexToRgb(gapColor))) throw new Error(`the gap mark is ${JSON.stringify(gapPixel)}, not ${gapColor}`);

  // The SCP console: the text goes to the test's module, its answer is shown.
  await page.waitForFunction(() => !document.getElementById("scp-send").disabled, null, { timeout: T });
  await page.fill("#scp-text", cfg.scpText);
  await page.fill("#scp-wait", "5");
  await page.click("#scp-send");
  await page.waitForFunction((t) => [...document.querySelectorAll("#scp-output li")].some((li) => li.textContent === t),
    cfg.scpAnswerLine, { timeout: T });
  await page.screenshot({ path: cfg.screenshot });

  // The page's own origin may open the socket...
  const own = await page.evaluate(() => new Promise((resolve) => {
    const ws = new WebSocket(`ws://${location.host}/`, ["foxglove.websocket.v1"]);
    ws.onopen = () => { ws.close(); resolve("opened"); };
    ws.onerror = () => resolve("refused");
  }));
  if (own !== "opened") throw new Error(`the page's own origin could not open the socket (${own})`);
  // ...a page elsewhere in the same browser may not.
  const wsUrl = cfg.url.replace(/^http:/, "ws:");
  foreign = http.createServer((req, res) => {
    res.setHeader("Content-Type", "text/html");
    res.end(`<!DOCTYPE html><title>waiting</title><script>
      const ws = new WebSocket(${JSON.stringify(wsUrl)}, ["foxglove.websocket.v1"]);
      ws.onopen = () => { document.title = "opened"; };
      ws.onerror = () => { document.title = "refused"; };
    </script>`);
  });
  await new Promise((resolve) => foreign.listen(0, "127.0.0.1", resolve));
  const other = await context.newPage();
  await other.goto(`http://127.0.0.1:${foreign.address().port}/`);
  await other.waitForFunction(() => document.title !== "waiting", null, { timeout: T });
  const title = await other.title();
  if (title !== "refused") throw new Error(`a page of another origin could open the socket (${title})`);
  if (errors.length) throw new Error(`errors in the page: ${errors.join("; ")}`);
  console.log(`browser: ok (${probes.length} pixels, ${rows.length} rows, gap mark at x=${(await page.evaluate(() => window.sorvekMonitor.drawnGaps()))[0]})`);
}

main().then(
  async () => { await browser.close(); if (foreign) foreign.close(); process.exit(0); },
  async (e) => {
    console.error(`browser: ${e.message}`);
    if (browser) await browser.close().catch(() => {});
    process.exit(1);
  },
);
