// The 3D page of one event of an output folder, viewer.html?event=NAME:
// every space-point flavour as a layer, vertices, flashes' clusters, dead
// areas, the detector's frame and the MC truth tree. Bundled with three.js
// into viewer.html when the project builds; everything from the documents
// reaches the page as text, never as markup.
import {
  BufferAttribute, BufferGeometry, Color, LineBasicMaterial, LineSegments, PerspectiveCamera, Points,
  PointsMaterial, Scene, Vector3, WebGLRenderer,
} from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { decompress as zstdDecompress } from "fzstd";

const config = JSON.parse(document.getElementById("viewer-config").textContent);
const $ = (id) => document.getElementById(id);

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}
function say(text) { $("status").textContent = text; }
const present = (value) => value !== null && value !== undefined;

// ---- Reading the folder ----

// The bytes of a path as a relative URL, as the gallery writes its links.
function percentEncodedPath(bytes) {
  let out = "";
  for (const byte of bytes) {
    const c = String.fromCharCode(byte);
    out += /[A-Za-z0-9\-._~/]/.test(c) ? c : "%" + byte.toString(16).toUpperCase().padStart(2, "0");
  }
  return out;
}
function hexBytes(hex) {
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; ++i) bytes[i] = parseInt(hex.substr(2 * i, 2), 16);
  return bytes;
}
function nameHref(record, key) {
  const hex = record[key + "_hex"];
  return percentEncodedPath(typeof hex === "string" ? hexBytes(hex) : new TextEncoder().encode(record[key]));
}

// The one place the page reads the folder's record of its events: the
// event's record of index.json.
async function loadEventRecord(name) {
  const response = await fetch("index.json");
  if (!response.ok) throw new Error(`index.json: ${response.status} ${response.statusText}`);
  const manifest = await response.json();
  const record = (manifest.events || []).find((event) => event.name === name);
  if (!record) throw new Error(`the folder's index.json holds no event named “${name}”`);
  return record;
}

// A document's JSON whatever its file holds: plain, gzip or zstd (a server
// may have decoded the gzip already, by its Content-Encoding).
async function loadDocument(href) {
  const response = await fetch(href);
  if (!response.ok) throw new Error(`${href}: ${response.status} ${response.statusText}`);
  return decodeDocument(new Uint8Array(await response.arrayBuffer()), href);
}
async function decodeDocument(bytes, href) {
  if (bytes[0] === 0x1f && bytes[1] === 0x8b) {
    if (typeof DecompressionStream !== "function") throw new Error(`${href}: this browser cannot decode gzip`);
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("gzip"));
    bytes = new Uint8Array(await new Response(stream).arrayBuffer());
  } else if (bytes[0] === 0x28 && bytes[1] === 0xb5 && bytes[2] === 0x2f && bytes[3] === 0xfd) {
    bytes = zstdDecompress(bytes);
  }
  try {
    return JSON.parse(new TextDecoder().decode(bytes));
  } catch (error) {
    throw new Error(`${href} is no JSON document, plain, gzip or zstd, that this page can read (${error.message})`);
  }
}

function servingNote(error) {
  const name = new URLSearchParams(location.search).get("event") || "NAME";
  const note = $("note");
  note.replaceChildren();
  note.append(element("h1", "", "This page cannot read the event's documents"),
    element("p", "", location.protocol === "file:"
      ? "This browser does not let a page opened from a file read other files. Serve the output folder and open the page from the server, for example:"
      : "The documents could not be read:"),
    element("p", "muted", String(error && error.message ? error.message : error)));
  if (location.protocol === "file:") {
    const folder = decodeURIComponent(location.pathname.replace(/\/[^/]*$/, ""));
    const code = (text) => {
      const paragraph = element("p");
      paragraph.append(element("code", "", text));
      return paragraph;
    };
    note.append(code(`python3 -m http.server --bind 127.0.0.1 --directory '${folder}' 8000`),
      element("p", "", "and open"), code(`http://127.0.0.1:8000/viewer.html?event=${encodeURIComponent(name)}`));
  }
  note.append(filePicker(name));
  document.body.dataset.state = "note";
}

// Where the page cannot read the folder, the event's files chosen by hand
// (the browser hands a page the files its user picks).
function filePicker(name) {
  const label = element("label", "", "Or choose the event's files (its folder's documents): ");
  const input = element("input");
  input.type = "file";
  input.multiple = true;
  input.id = "pick";
  input.addEventListener("change", async () => {
    const documents = {};
    try {
      for (const file of input.files) {
        const kind = file.name.replace(/\..*$/, "");
        if (/\.json(\.gz|\.zst)?$/.test(file.name)) documents[kind] = await decodeDocument(new Uint8Array(await file.arrayBuffer()), file.name);
      }
    } catch (error) {
      say(`cannot read the files chosen: ${error.message}`);
      return;
    }
    $("note").replaceChildren();
    draw({ name, documents: [] }, documents);
  });
  label.append(input);
  return label;
}

// ---- Colours ----

const kRamp = [[0.25, 0.45, 0.95], [0.20, 0.80, 0.85], [0.45, 0.85, 0.35], [0.98, 0.85, 0.20], [0.95, 0.30, 0.20]];
const kPalette = [0xe6194b, 0x3cb44b, 0xffe119, 0x4363d8, 0xf58231, 0x911eb4, 0x46f0f0, 0xf032e6, 0xbcf60c, 0xfabebe,
  0x008080, 0xe6beff];
function rampColour(t) {
  const x = Math.min(Math.max(t, 0), 1) * (kRamp.length - 1);
  const i = Math.min(Math.floor(x), kRamp.length - 2);
  const f = x - i;
  return kRamp[i].map((low, c) => Math.round((low + (kRamp[i + 1][c] - low) * f) * 255));
}
function clusterColour(id) {
  const rgb = kPalette[((Math.imul(id | 0, 2654435761) >>> 16) % kPalette.length)];
  return [rgb >> 16, (rgb >> 8) & 255, rgb & 255];
}

// ---- Space points ----

const kFlavourOrder = ["truth", "rec_simple", "rec_charge_blob", "rec_charge_cell", "cluster"];

// A flavour's finite points as typed arrays, for one draw call.
function pointLayer(kind, doc) {
  const n = Math.min(doc.x.length, doc.y.length, doc.z.length);
  const positions = new Float32Array(3 * n);
  const charge = new Float32Array(n);
  const cluster = new Int32Array(n);
  const q = Array.isArray(doc.q) && doc.q.length >= n ? doc.q : null;
  const ids = Array.isArray(doc.cluster_id) && doc.cluster_id.length >= n ? doc.cluster_id : null;
  let kept = 0;
  let most = 1;
  for (let i = 0; i < n; ++i) {
    const x = Math.fround(doc.x[i]), y = Math.fround(doc.y[i]), z = Math.fround(doc.z[i]);
    if (!Number.isFinite(x) || !Number.isFinite(y) || !Number.isFinite(z)) continue;
    positions[3 * kept] = x;
    positions[3 * kept + 1] = y;
    positions[3 * kept + 2] = z;
    const value = q ? Number(q[i]) : 0;
    charge[kept] = Number.isFinite(value) ? value : 0;
    if (charge[kept] > most) most = charge[kept];
    cluster[kept] = ids ? Number(ids[i]) | 0 : 0;
    ++kept;
  }
  return { kind, total: n, count: kept, positions: positions.subarray(0, 3 * kept), charge: charge.subarray(0, kept),
    cluster: cluster.subarray(0, kept), most };
}

// Each point's colour: its charge's logarithm over the layer's range (a
// charge below 1 taken as 1) or its cluster's; outside the highlighted
// clusters, dimmed.
function layerColours(layer, mode, highlighted) {
  const colours = new Uint8Array(3 * layer.count);
  const byCharge = mode === "charge" && layer.most > 1;
  const ramp = Array.from({ length: 256 }, (_, level) => rampColour(level / 255));
  const perLog = 255 / Math.log(layer.most);
  for (let i = 0; i < layer.count; ++i) {
    const q = layer.charge[i];
    const rgb = byCharge ? ramp[q > 1 ? Math.min(255, Math.floor(Math.log(q) * perLog)) : 0] : clusterColour(layer.cluster[i]);
    const dim = highlighted && !highlighted.has(layer.cluster[i]) ? 0.18 : 1;
    colours[3 * i] = rgb[0] * dim;
    colours[3 * i + 1] = rgb[1] * dim;
    colours[3 * i + 2] = rgb[2] * dim;
  }
  return colours;
}

// ---- The robust extent of the points ----

// Of one coordinate: the quartiles' fences, three spans out, within the
// values' extent, from a strided sample of at most 65536 values.
function robustRange(positions, axis, count) {
  if (count === 0) return null;
  const step = Math.max(1, Math.floor(count / 65536));
  const sample = [];
  for (let i = 0; i < count; i += step) sample.push(positions[3 * i + axis]);
  sample.sort((a, b) => a - b);
  const at = (f) => sample[Math.min(sample.length - 1, Math.floor(f * sample.length))];
  const q1 = at(0.25), q3 = at(0.75), span = q3 - q1;
  return [Math.max(sample[0], q1 - 3 * span), Math.min(sample[sample.length - 1], q3 + 3 * span)];
}

function sceneBox(layers, detector) {
  const low = [Infinity, Infinity, Infinity], high = [-Infinity, -Infinity, -Infinity];
  const widen = (axis, range) => {
    if (!range) return;
    low[axis] = Math.min(low[axis], range[0]);
    high[axis] = Math.max(high[axis], range[1]);
  };
  for (const layer of layers) for (let axis = 0; axis < 3; ++axis) widen(axis, robustRange(layer.positions, axis, layer.count));
  if (detector) for (let axis = 0; axis < 3; ++axis) widen(axis, [detector.low[axis], detector.high[axis]]);
  for (let axis = 0; axis < 3; ++axis) {
    if (!(low[axis] <= high[axis])) { low[axis] = 0; high[axis] = 1; }
    if (low[axis] === high[axis]) { low[axis] -= 1; high[axis] += 1; }
  }
  return { low, high };
}

// ---- Drawing ----

function boxLines(low, high) {
  const corners = [];
  for (let i = 0; i < 8; ++i) corners.push([i & 1 ? high[0] : low[0], i & 2 ? high[1] : low[1], i & 4 ? high[2] : low[2]]);
  const edges = [[0, 1], [2, 3], [4, 5], [6, 7], [0, 2], [1, 3], [4, 6], [5, 7], [0, 4], [1, 5], [2, 6], [3, 7]];
  return new Float32Array(edges.flatMap(([a, b]) => [...corners[a], ...corners[b]]));
}

// The dead areas' polygons, in (y, z), on the plane of the detector's low x.
function deadAreaLines(polygons, x) {
  const values = [];
  for (const polygon of Array.isArray(polygons) ? polygons : []) {
    if (!Array.isArray(polygon) || polygon.length < 2) continue;
    for (let i = 0; i < polygon.length; ++i) {
      const a = polygon[i], b = polygon[(i + 1) % polygon.length];
      const coordinates = [a[0], a[1], b[0], b[1]].map((v) => Math.fround(Number(v)));
      if (!coordinates.every(Number.isFinite)) continue;
      values.push(x, coordinates[0], coordinates[1], x, coordinates[2], coordinates[3]);
    }
  }
  return new Float32Array(values);
}

function lineObject(values, colour) {
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new BufferAttribute(values, 3));
  return new LineSegments(geometry, new LineBasicMaterial({ color: colour }));
}

function vertexObject(doc) {
  const values = [];
  const n = Math.min(doc.x.length, doc.y.length, doc.z.length);
  for (let i = 0; i < n; ++i) {
    const p = [doc.x[i], doc.y[i], doc.z[i]].map((v) => Math.fround(Number(v)));
    if (p.every(Number.isFinite)) values.push(...p);
  }
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new BufferAttribute(new Float32Array(values), 3));
  return new Points(geometry, new PointsMaterial({ color: 0xffffff, size: 9, sizeAttenuation: false }));
}

// ---- The side panel ----

// The MC truth tree as nested <details>, made with a stack of its own: a
// deep tree needs no deep call stack.
function mcTree(roots) {
  const top = element("div");
  let count = 0;
  const stack = (Array.isArray(roots) ? roots : []).map((node) => ({ node, parent: top })).reverse();
  while (stack.length) {
    const { node, parent } = stack.pop();
    if (!node || typeof node !== "object") continue;
    ++count;
    const label = `${String(node.text ?? "")}  (id ${String(node.id ?? "?")})`;
    const children = Array.isArray(node.children) ? node.children : [];
    if (!children.length) {
      parent.append(element("div", "leaf particle", label));
      continue;
    }
    const details = element("details");
    details.open = true;
    details.append(element("summary", "particle", label));
    parent.append(details);
    for (let i = children.length - 1; i >= 0; --i) stack.push({ node: children[i], parent: details });
  }
  return { top, count };
}

function checkbox(text, checked, onChange, name) {
  const label = element("label");
  const box = element("input");
  box.type = "checkbox";
  box.checked = checked;
  if (name) box.name = name;
  box.addEventListener("change", () => onChange(box.checked));
  label.append(box, " " + text);
  return label;
}

function formatNumber(value, digits = 4) {
  return Number.isFinite(value) ? Number(value.toPrecision(digits)).toLocaleString("en-US") : String(value);
}

// ---- The page ----

async function main() {
  const name = new URLSearchParams(location.search).get("event");
  $("event-name").textContent = name === null ? "no event chosen" : name;
  document.title = "vexil-dump viewer" + (name === null ? "" : ": " + name);
  if (name === null) {
    $("note").textContent = "Open this page from a card of the gallery (index.html), or as viewer.html?event=NAME.";
    document.body.dataset.state = "note";
    return;
  }
  let record;
  const documents = {};
  try {
    record = await loadEventRecord(name);
    say("reading the documents…");
    await Promise.all(record.documents.map(async (entry) => {
      const file = typeof entry.file === "string" ? entry.file : "";
      const kind = file.replace(/^.*\//, "").replace(/\..*$/, "");
      documents[kind] = await loadDocument(nameHref(entry, "file"));
    }));
  } catch (error) {
    servingNote(error);
    return;
  }
  draw(record, documents);
}

// Run, subrun, event, the detector and the display link, from the documents
// (or the record); the detector's extent where its geometry is known.
function eventHeader(record, documents) {
  const info = ["vtx", ...kFlavourOrder, "op"].map((kind) => documents[kind]).find((doc) => doc && doc.geom !== undefined) || {};
  const fields = {
    run: info.runNo ?? record.runNo, subrun: info.subRunNo ?? record.subRunNo, evt: info.eventNo ?? record.eventNo,
  };
  $("ids").textContent = [["run", fields.run], ["subrun", fields.subrun], ["event", fields.evt]]
    .filter(([, v]) => present(v)).map(([k, v]) => `${k} ${v}`).join(" · ");
  const geometry = typeof info.geom === "string" ? info.geom : null;
  const detector = geometry !== null ? config.detectors[geometry] : undefined;
  $("detector").textContent = geometry === null ? "no geometry named"
    : `detector ${geometry}` + (detector ? "" : " (its frame is not known here: the box is the points')");
  if (config.displayUrl) {
    const folder = new URL(nameHref(record, "name") + "/", location.href).href;
    const link = element("a", "", "the event in the display");
    link.id = "display-link";
    link.href = displayLink(config.displayUrl, { folder, event: record.name, ...fields });
    $("display").append("· ", link);
  }
  return detector;
}

// The scene in the page's canvas, its camera on the box from the side and
// a little above; drawn again only when the view or a layer changes.
function makeView(box) {
  const scene = new Scene();
  scene.background = new Color(0x141414);
  const holder = $("scene");
  const renderer = new WebGLRenderer({ antialias: false, preserveDrawingBuffer: true });
  renderer.setPixelRatio(Math.min(window.devicePixelRatio, 2));
  holder.prepend(renderer.domElement);
  const size = Math.max(...box.high.map((h, i) => h - box.low[i]));
  const centre = new Vector3(...box.low.map((l, i) => (l + box.high[i]) / 2));
  const camera = new PerspectiveCamera(45, 1, size / 1000, size * 100);
  // Far enough back that the whole box is in view.
  const distance = (size / 2 / Math.tan((camera.fov / 2) * Math.PI / 180)) * 1.25;
  camera.position.copy(centre).addScaledVector(new Vector3(0.8, 0.45, -0.4).normalize(), distance);
  const controls = new OrbitControls(camera, renderer.domElement);
  controls.target.copy(centre);
  controls.update(); // faces the target
  const render = () => renderer.render(scene, camera);
  controls.addEventListener("change", render);
  const resize = () => {
    renderer.setSize(holder.clientWidth, holder.clientHeight, false);
    camera.aspect = holder.clientWidth / Math.max(holder.clientHeight, 1);
    camera.updateProjectionMatrix();
    render();
  };
  window.addEventListener("resize", resize);
  return { scene, render, resize };
}

// One Points object a flavour, one draw call each, with its box to switch
// it; recolour(highlighted) colours them again, dimming all but those clusters.
function pointLayerControls(view, layers) {
  const colourSelect = $("colour");
  let highlighted = null;
  const pointSize = (count) => (count < 5000 ? 4 : count < 200000 ? 2.5 : 1.5);
  const colours = (layer) => new BufferAttribute(layerColours(layer, colourSelect.value, highlighted), 3, true);
  const drawn = layers.map((layer) => {
    const geometry = new BufferGeometry();
    geometry.setAttribute("position", new BufferAttribute(layer.positions, 3));
    geometry.setAttribute("color", colours(layer));
    const points = new Points(geometry, new PointsMaterial({ size: pointSize(layer.count), vertexColors: true, sizeAttenuation: false }));
    points.visible = layer.kind === preferredLayer(layers);
    view.scene.add(points);
    return { layer, points };
  });
  const legend = () => {
    const shown = drawn.filter((d) => d.points.visible);
    const most = Math.max(1, ...shown.map((d) => d.layer.most));
    const colour = colourSelect.value === "cluster" ? "by cluster"
      : `by charge, log scale: blue 1 to red ${formatNumber(most)}` + (shown.some((d) => d.layer.most <= 1) ? " (no charge: by cluster)" : "");
    $("legend").textContent = `${shown.map((d) => d.layer.kind).join(", ") || "no layer"} · colour ${colour} · ` +
      "positions in cm · drag to turn, right-drag to pan, wheel to zoom";
  };
  const recolour = (clusters) => {
    highlighted = clusters;
    for (const { layer, points } of drawn) points.geometry.setAttribute("color", colours(layer));
    view.render();
    legend();
  };
  colourSelect.addEventListener("change", () => recolour(highlighted));
  const node = $("layers");
  for (const { layer, points } of drawn) {
    const text = `${layer.kind}: ${layer.count.toLocaleString("en-US")} points` +
      (layer.count < layer.total ? ` (${(layer.total - layer.count).toLocaleString("en-US")} beyond a float left out)` : "") +
      (layer.most > 1 ? `, charge up to ${formatNumber(layer.most)}` : ", no charge");
    node.append(checkbox(text, points.visible, (on) => { points.visible = on; view.render(); legend(); }, layer.kind));
  }
  if (!drawn.length) node.textContent = "none in this event";
  legend();
  return recolour;
}

// Vertices and dead areas (on the plane x = lowX), each with its box.
function extraControls(view, documents, lowX) {
  const extras = $("extras");
  const add = (object, text, name) => {
    view.scene.add(object);
    extras.append(checkbox(text, true, (on) => { object.visible = on; view.render(); }, name));
  };
  if (documents.vtx && Array.isArray(documents.vtx.x)) {
    const vertices = vertexObject(documents.vtx);
    add(vertices, `vertices: ${vertices.geometry.getAttribute("position").count}`, "vertices");
  }
  if (documents.deadarea !== undefined) {
    const count = Array.isArray(documents.deadarea) ? documents.deadarea.length : 0;
    add(lineObject(deadAreaLines(documents.deadarea, lowX), 0xd05050),
      `dead areas: ${count} polygons (y, z) at x = ${formatNumber(lowX)} cm`, "deadareas");
  }
  if (!extras.childNodes.length) extras.textContent = "nothing else in this event";
}

function draw(record, documents) {
  const started = performance.now();
  const detector = eventHeader(record, documents);
  const layers = kFlavourOrder.filter((kind) => documents[kind] && Array.isArray(documents[kind].x))
    .map((kind) => pointLayer(kind, documents[kind]));
  const box = sceneBox(layers, detector);
  const view = makeView(box);
  // The frame: the detector's where its geometry is known, else the points' robust box.
  const frame = detector || box;
  view.scene.add(lineObject(boxLines(frame.low, frame.high), 0x808890));
  const recolour = pointLayerControls(view, layers);
  extraControls(view, documents, frame.low[0]);
  flashPanel(documents.op, recolour);
  const tree = mcTree(documents.mc);
  if (tree.count) $("mc").replaceChildren(tree.top);
  view.resize();

  const points = layers.reduce((sum, layer) => sum + layer.count, 0);
  const took = performance.now() - started;
  say(`${points.toLocaleString("en-US")} points drawn in ${Math.round(took)} ms`);
  document.body.dataset.drawMs = String(Math.round(took));
  document.body.dataset.sinceOpenMs = String(Math.round(performance.now()));
  document.body.dataset.state = "drawn";
}

// The layer shown first: the first flavour with charge, else the last one.
function preferredLayer(layers) {
  const withCharge = layers.find((layer) => layer.most > 1);
  return withCharge ? withCharge.kind : layers.length ? layers[layers.length - 1].kind : null;
}

// Flashes, each with its time and PE; choosing one highlights its matched clusters.
function flashPanel(op, highlight) {
  if (!op || !Array.isArray(op.op_t)) return;
  const node = $("flashes");
  node.replaceChildren();
  node.className = "";
  const matched = Array.isArray(op.op_cluster_ids) ? op.op_cluster_ids : [];
  const choose = (index) => highlight(index < 0 ? null : new Set((matched[index] || []).map((id) => Number(id) | 0)));
  const option = (index, text) => {
    const label = element("label");
    const radio = element("input");
    radio.type = "radio";
    radio.name = "flash";
    radio.value = String(index);
    radio.checked = index < 0;
    radio.addEventListener("change", () => choose(index));
    label.append(radio, " " + text);
    node.append(label);
  };
  option(-1, "no flash highlighted");
  op.op_t.forEach((t, i) => {
    const pe = Array.isArray(op.op_peTotal) ? op.op_peTotal[i] : undefined;
    const clusters = (matched[i] || []).length;
    option(i, `flash ${i}: t = ${formatNumber(Number(t))} µs, ${formatNumber(Number(pe))} PE, ${clusters} matched cluster${clusters === 1 ? "" : "s"}`);
  });
}

main().catch((error) => {
  $("note").textContent = "The event could not be drawn: " + String(error && error.message ? error.message : error);
  document.body.dataset.state = "failed";
});
