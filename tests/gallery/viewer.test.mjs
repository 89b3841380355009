// The 3D viewer page vexil-dump writes beside its gallery, in Debian's
// Chromium with WebGL drawn by SwiftShader: the bundled example's event and
// one of 2,000,000 points served by nginx, plain and compressed documents,
// layers that switch, the MC tree, the display link, a hostile name kept as
// text, and file://. Run by ctest with VEXIL_DUMP and VEXIL_EXAMPLE set.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";

import { launchChromium, openWatched, startNginx, vividPixels, writeHelixEvent } from "./browser.mjs";

const vexilDump = process.env.VEXIL_DUMP;
const example = process.env.VEXIL_EXAMPLE;
const hostileName = "<img src=x onerror=alert(1)>";
const displayTemplate = "http://display.invalid/show?url={folder}&name={event}&rse={run}-{subrun}-{evt}";

let work;
let browser;
let server;

function runDump(args) {
  const run = spawnSync(vexilDump, args, { encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
}

// An output folder of the example event and a copy under the hostile name.
function exampleFolder(name, extra) {
  const inputs = path.join(work, name + "-inputs");
  fs.mkdirSync(inputs);
  fs.copyFileSync(example, path.join(inputs, "example-event.root"));
  fs.copyFileSync(example, path.join(inputs, `${hostileName}.root`));
  const folder = path.join(work, "served", name);
  runDump(["--all", path.join(inputs, "example-event.root"), path.join(inputs, `${hostileName}.root`), "-o", folder, "-q",
    "--display-url", displayTemplate, ...extra]);
  return folder;
}

before(async () => {
  assert.ok(vexilDump && example, "VEXIL_DUMP and VEXIL_EXAMPLE name the program and the example event");
  work = fs.mkdtempSync(path.join(os.tmpdir(), "vexil-viewer-test-"));
  exampleFolder("plain", []);
  exampleFolder("zstd", ["--compress", "zstd"]);
  exampleFolder("gzip", ["--compress", "gzip"]);
  writeHelixEvent(path.join(work, "served", "big"), "big", 2000000);
  runDump(["--gallery", path.join(work, "served", "big")]);
  browser = await launchChromium({ webgl: true });
  server = await startNginx(path.join(work, "server"), path.join(work, "served"));
});
after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
  if (work && process.exitCode === undefined) fs.rmSync(work, { recursive: true, force: true });
});

// The viewer of one event, drawn or with its note, and what it said.
async function openViewer(url) {
  const opened = await openWatched(browser, url, { width: 1200, height: 800 });
  await opened.page.waitForFunction(() => document.body.dataset.state, null, { timeout: 60000 });
  return opened;
}

const canvasVivid = async (page) => vividPixels(browser, await page.locator("canvas").screenshot());
const viewerUrl = (folder, name) => `${server.url}${folder}/viewer.html?event=${encodeURIComponent(name)}`;

// Every particle's text of the MC document, in the order it is written.
function particleTexts(mcFile) {
  const texts = [];
  const stack = [...JSON.parse(fs.readFileSync(mcFile, "utf8"))].reverse();
  while (stack.length) {
    const node = stack.pop();
    texts.push(node.text);
    for (let i = (node.children || []).length - 1; i >= 0; --i) stack.push(node.children[i]);
  }
  return texts;
}

describe("the viewer served by nginx", () => {
  for (const folder of ["plain", "gzip", "zstd"]) {
    test(`draws the example event from ${folder} documents`, async () => {
      const { page, said } = await openViewer(viewerUrl(folder, "example-event"));
      try {
        assert.equal(await page.evaluate(() => document.body.dataset.state), "drawn",
          await page.evaluate(() => document.body.innerText));
        assert.equal(await page.textContent("#ids"), "run 5320 · subrun 118 · event 5906");
        assert.match(await page.textContent("#detector"), /uboone/);
        // The dead areas' lines are red too: only the points' colours are counted.
        await page.uncheck("input[name=deadareas]");
        const layers = await page.$$eval("#layers input", (boxes) => boxes.map((b) => ({ name: b.name, on: b.checked })));
        assert.deepEqual(layers.map((l) => l.name), ["truth", "rec_simple", "rec_charge_blob", "rec_charge_cell", "cluster"]);
        assert.deepEqual(layers.filter((l) => l.on).map((l) => l.name), ["truth"], "the first flavour with charge shown first");
        const shown = await canvasVivid(page);
        assert.ok(shown > 300, `${shown} pixels of the points' colours`);
        // A flash's matched clusters highlighted: the others dimmed, then all again.
        await page.check("#flashes input[value='1']");
        const highlighted = await canvasVivid(page);
        assert.ok(highlighted < shown * 0.9, `${highlighted} of ${shown} pixels stay vivid`);
        await page.check("#flashes input[value='-1']");
        assert.equal(await canvasVivid(page), shown);
        await page.uncheck("input[name=truth]");
        assert.ok(await canvasVivid(page) < shown / 20, "without the layer its points are gone");
        await page.check("input[name=rec_simple]");
        await page.selectOption("#colour", "cluster");
        assert.ok(await canvasVivid(page) > 300, "another layer, by cluster");

        const mcFile = path.join(work, "served", folder, "example-event", "mc.json");
        if (folder === "plain") {
          const shownParticles = await page.$$eval("#mc .particle", (nodes) => nodes.map((n) => n.textContent.replace(/  \(id .*\)$/, "")));
          assert.deepEqual(shownParticles, particleTexts(mcFile));
          assert.ok(shownParticles.length > 10);
        } else {
          assert.ok((await page.$$eval("#mc .particle", (nodes) => nodes.length)) > 10);
        }
        assert.match(await page.textContent("#flashes"), /flash 0: t = .* µs, .* PE/);
        const link = await page.getAttribute("#display-link", "href");
        const folderUrl = `${server.url}${folder}/example-event/`;
        assert.equal(link, `http://display.invalid/show?url=${encodeURIComponent(folderUrl)}&name=example-event&rse=5320-118-5906`);
        assert.deepEqual(said.errors, []);
      } finally {
        await page.close();
      }
    });
  }

  test("draws 2,000,000 points and stays interactive", async () => {
    const { page, said } = await openViewer(viewerUrl("big", "big"));
    try {
      assert.equal(await page.evaluate(() => document.body.dataset.state), "drawn");
      const [drawMs, sinceOpenMs] = await page.evaluate(() => [document.body.dataset.drawMs, document.body.dataset.sinceOpenMs]);
      console.log(`# 2,000,000 points: drawn ${sinceOpenMs} ms after the page opened, ${drawMs} ms of it drawing`);
      if (process.env.VEXIL_VIEWER_SCREENSHOTS) await page.screenshot({ path: path.join(process.env.VEXIL_VIEWER_SCREENSHOTS, "big.png") });
      assert.match(await page.textContent("#layers"), /rec_charge_blob: 2,000,000 points/);
      const before = await canvasVivid(page);
      assert.ok(before > 2000, `${before} pixels of the points' colours`);
      // A turn of the view redraws it.
      const box = await page.locator("canvas").boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2 + 200, box.y + box.height / 2 + 50, { steps: 5 });
      await page.mouse.up();
      assert.ok(await canvasVivid(page) > 2000);
      assert.deepEqual(said.errors, []);
    } finally {
      await page.close();
    }
  });

  test("keeps a hostile name as text", async () => {
    const { page, said } = await openViewer(viewerUrl("plain", hostileName));
    try {
      assert.equal(await page.evaluate(() => document.body.dataset.state), "drawn");
      assert.equal(await page.textContent("#event-name"), hostileName);
      assert.equal(await page.$$eval("img", (images) => images.length), 0);
      assert.deepEqual(said.dialogs, []);
      assert.deepEqual(said.errors, []);
    } finally {
      await page.close();
    }
  });

  test("the gallery's card names the detector, units, the 3D view and the display", async () => {
    const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
    try {
      await page.goto(`${server.url}plain/index.html`);
      const card = page.locator(".card", { has: page.locator(".name", { hasText: "example-event" }) });
      assert.equal(await card.locator(".ids").textContent(), "run 5320 · subrun 118 · event 5906 · uboone");
      const docs = await card.locator(".docs").textContent();
      for (const unit of [/total [0-9,.]+ PE/, /charge [0-9,.]+ e⁻/, /8 vertices/, /3 matched clusters/]) assert.match(docs, unit);
      assert.equal(await card.locator(".display-link").getAttribute("href"),
        `http://display.invalid/show?url=${encodeURIComponent(`${server.url}plain/example-event/`)}&name=example-event&rse=5320-118-5906`);
      assert.equal(await card.locator(".viewer-link").getAttribute("href"), "viewer.html?event=example-event");
      assert.equal(await card.locator(".thumb").count(), 0, "no thumbnails asked for");
      await card.locator(".detail summary").click();
      await card.locator(".detail b", { hasText: "MC particles" }).waitFor();
      const detail = await card.locator(".detail").textContent();
      assert.match(detail, /Vertices \(x, y, z in cm\)\(130\.6, -14\.2, 412\.1\) main/);
      assert.match(detail, /Flashest -1,399 µs, 344\.8 PE, clusters none/);
      const particles = particleTexts(path.join(work, "served", "plain", "example-event", "mc.json"));
      // The particles in the document's order, the example's 81 cut short with the number left.
      const listed = await card.locator(".detail b:has-text('MC particles') + ul li").allTextContents();
      assert.deepEqual(listed.slice(0, -1), particles.slice(0, listed.length - 1));
      assert.equal(listed.at(-1), `… and ${particles.length - listed.length + 1} more`);
      const hostile = page.locator(".card", { has: page.locator(".name", { hasText: "onerror" }) });
      assert.equal(await hostile.locator(".viewer-link").getAttribute("href"),
        "viewer.html?event=" + encodeURIComponent(hostileName));
    } finally {
      await page.close();
    }
  });
});

test("from file:// the viewer draws the event or says how to serve the folder", async () => {
  const url = pathToFileURL(path.join(work, "served", "plain", "viewer.html")).href + "?event=example-event";
  const { page } = await openViewer(url);
  try {
    const state = await page.evaluate(() => document.body.dataset.state);
    if (process.env.VEXIL_VIEWER_SCREENSHOTS) await page.screenshot({ path: path.join(process.env.VEXIL_VIEWER_SCREENSHOTS, "file.png") });
    if (state === "note") {
      assert.match(await page.textContent("#note"), /python3 -m http\.server/);
      // The event's files chosen by hand draw it.
      const eventFolder = path.join(work, "served", "zstd", "example-event");
      await page.setInputFiles("#pick", fs.readdirSync(eventFolder).map((name) => path.join(eventFolder, name)));
      await page.waitForFunction(() => document.body.dataset.state === "drawn");
      await page.uncheck("input[name=deadareas]");
      assert.ok(await canvasVivid(page) > 300);
      assert.equal(await page.textContent("#ids"), "run 5320 · subrun 118 · event 5906");
    } else {
      assert.equal(state, "drawn");
    }
  } finally {
    await page.close();
  }
});
