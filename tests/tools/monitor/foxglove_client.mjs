// A Foxglove WebSocket client from npm (@foxglove/ws-protocol over the ws package)
// against the monitor: it must advertise the scene as foxglove.SceneUpdate, and the
// scene messages must be valid by the JSON schema of @foxglove/schemas and hold the
// expected boxes and labels.
//   node foxglove_client.mjs WS_URL EXPECTED_JSON
// EXPECTED_JSON: [{id, name, cx, cy, dimX, dimY, h}] (box centre, size, heading).
// Exits 0 when a matching SceneUpdate came within the time-out; prints why not otherwise.
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";

const require = createRequire(`${process.env.SORVEK_MONITOR_NODE_DIR}/package.json`);
const { FoxgloveClient } = require("@foxglove/ws-protocol");
const { WebSocket } = require("ws");
const { SceneUpdate } = require("@foxglove/schemas/jsonschema");

const [url, expectedPath] = process.argv.slice(2);
const expected = JSON.parse(readFileSync(expectedPath, "utf8"));

function fail(why) {
  console.error(`foxglove_client: ${why}`);
  process.exit(1);
}
let last = "no SceneUpdate yet";
const timer = setTimeout(() => fail(`no matching SceneUpdate within 20 s: the last one ${last}`), 20000);

/// The parts of JSON Schema that the Foxglove schemas use.
function validate(schema, value, path, errors) {
  const type = schema.type;
  const is = {
    object: (v) => v !== null && typeof v === "object" && !Array.isArray(v),
    array: Array.isArray,
    number: (v) => typeof v === "number",
    integer: Number.isInteger,
    string: (v) => typeof v === "string",
    boolean: (v) => typeof v === "boolean",
  };
  if (type && !is[type](value)) {
    errors.push(`${path}: ${JSON.stringify(value)} is not of type ${type}`);
    return;
  }
  if (schema.oneOf && !schema.oneOf.some((s) => s.const === value)) errors.push(`${path}: ${value} is none of oneOf`);
  if (schema.minimum !== undefined && value < schema.minimum) errors.push(`${path}: below ${schema.minimum}`);
  if (schema.maximum !== undefined && value > schema.maximum) errors.push(`${path}: above ${schema.maximum}`);
  if (type === "object") {
    for (const k of schema.required || []) if (!(k in value)) errors.push(`${path}: ${k} is missing`);
    for (const [k, v] of Object.entries(value)) {
      if (!schema.properties || !(k in schema.properties)) errors.push(`${path}: ${k} is not in the schema`);
      else validate(schema.properties[k], v, `${path}.${k}`, errors);
    }
  }
  if (type === "array" && schema.items) value.forEach((v, i) => validate(schema.items, v, `${path}[${i}]`, errors));
}

function matches(update) {
  const entities = new Map(update.entities.map((e) => [e.id, e]));
  if (entities.size !== expected.length) return `has ${entities.size} entities, expected ${expected.length}`;
  for (const x of expected) {
    const e = entities.get(`object/${x.id}`);
    if (!e) return `entity object/${x.id} is missing`;
    if (e.frame_id !== "inertial") return `frame_id ${e.frame_id}`;
    const cube = e.cubes[0];
    const p = cube.pose.position, q = cube.pose.orientation;
    const near = (a, b) => Math.abs(a - b) < 1e-4;
    if (!near(p.x, x.cx) || !near(p.y, x.cy)) return `object ${x.id} at ${p.x},${p.y}, expected ${x.cx},${x.cy}`;
    if (!near(cube.size.x, x.dimX) || !near(cube.size.y, x.dimY)) return `object ${x.id} size ${cube.size.x}x${cube.size.y}`;
    const heading = 2 * Math.atan2(q.z, q.w);
    if (!near(Math.cos(heading), Math.cos(x.h)) || !near(Math.sin(heading), Math.sin(x.h)))
      return `object ${x.id} heading ${heading}, expected ${x.h}`;
    if (!e.texts.length || e.texts[0].text !== `${x.id} ${x.name}`) return `object ${x.id} label ${JSON.stringify(e.texts)}`;
  }
  return "";
}

const client = new FoxgloveClient({ ws: new WebSocket(url, [FoxgloveClient.SUPPORTED_SUBPROTOCOL]) });
const decoder = new TextDecoder();
let sceneSub = -1;
let advertised = [];
client.on("error", (e) => fail(`client error: ${e.message}`));
client.on("close", () => fail(`closed by the monitor (${last})`));
client.on("advertise", (channels) => {
  advertised = advertised.concat(channels);
  const scene = channels.find((c) => c.schemaName === "foxglove.SceneUpdate");
  if (!scene) return;
  if (scene.encoding !== "json" || scene.topic !== "/scene") fail(`scene channel ${JSON.stringify(scene)}`);
  sceneSub = client.subscribe(scene.id);
});
client.on("message", ({ subscriptionId, data }) => {
  if (subscriptionId !== sceneSub) return;
  const update = JSON.parse(decoder.decode(data));
  const errors = [];
  validate(SceneUpdate, update, "SceneUpdate", errors);
  if (errors.length) fail(`not a valid foxglove.SceneUpdate: ${errors.slice(0, 5).join("; ")}`);
  last = matches(update);
  if (last === "") {
    clearTimeout(timer);
    console.log(`foxglove_client: ok, ${update.entities.length} entities; channels ${advertised.map((c) => `${c.topic}=${c.schemaName}`).join(", ")}`);
    client.close();
    process.exit(0);
  }
});
