// The gallery page vexil-dump writes, in a real browser: over file:// and
// from nginx, every event has its card, thumbnails load, sorting and
// filtering change what is shown, names and messages stay text, links reach
// the documents. Run by ctest: node --test gallery.test.mjs, with
// VEXIL_DUMP and VEXIL_WRITE_EVENTS the programs to run.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";

import { launchChromium, openWatched, shareOfPixelsNotOf, solidPng, startNginx } from "./browser.mjs";

const vexilDump = process.env.VEXIL_DUMP;
const writeEvents = process.env.VEXIL_WRITE_EVENTS;
const hostileName = "<img src=x onerror=alert(1)>";
const hostileMessage = "cannot read it: </script><script>alert(2)</script>\u2028next line";
const kBackground = [0xf4, 0xf5, 0xf7]; // the page's

let work;
let browser;

before(async () => {
  assert.ok(vexilDump && writeEvents, "VEXIL_DUMP and VEXIL_WRITE_EVENTS name the programs");
  work = fs.mkdtempSync(path.join(os.tmpdir(), "vexil-gallery-test-"));
  browser = await launchChromium();
});
after(async () => {
  if (browser) await browser.close();
  // Kept for a look when a test failed.
  if (work && process.exitCode === undefined) fs.rmSync(work, { recursive: true, force: true });
});

function runDump(args) {
  const run = spawnSync(vexilDump, args, { encoding: "utf8" });
  return { code: run.status, err: run.stderr };
}

const openPage = (url) => openWatched(browser, url, { width: 1280, height: 900 });

const cardNames = (page) => page.$$eval("#cards .card .name", (names) => names.map((n) => n.textContent));

async function waitForThumbnails(page) {
  await page.waitForFunction(() => [...document.querySelectorAll("img.thumb")].every((i) => i.complete));
  return page.$$eval("img.thumb", (images) => images.map((i) => ({ src: i.getAttribute("src"), width: i.naturalWidth })));
}

// The bytes of a percent-encoded path.
function percentDecoded(href) {
  const bytes = [];
  for (let i = 0; i < href.length; ++i) {
    if (href[i] === "%") {
      bytes.push(parseInt(href.slice(i + 1, i + 3), 16));
      i += 2;
    } else {
      bytes.push(href.charCodeAt(i));
    }
  }
  return Buffer.from(bytes);
}

// The text each document link of the page leads to, against the file.
async function expectLinksReachTheDocuments(page, folder) {
  const links = await page.$$eval("#cards .docs a", (as) => as.map((a) => ({ href: a.href, raw: a.getAttribute("href") })));
  assert.ok(links.length > 0, "the page links its documents");
  const reader = await browser.newPage();
  try {
    for (const { href, raw } of links) {
      const response = await reader.goto(href);
      const body = response ? await response.body() : Buffer.from(await reader.evaluate(() => document.body.innerText));
      const onDisk = fs.readFileSync(Buffer.concat([Buffer.from(folder + "/"), percentDecoded(raw)]));
      assert.deepEqual(JSON.parse(body.toString()), JSON.parse(onDisk.toString()), `${raw} leads to its file`);
    }
  } finally {
    await reader.close();
  }
}

describe("the page of a hand-written manifest", () => {
  let folder;
  const events = [
    { name: "event-a", points: 500, thumbnail: "#d01010" },
    { name: "event-b", points: 20000, thumbnail: "#1030d0" },
    { name: hostileName, points: 50, thumbnail: "#10a010" },
    { name: "event-d", points: 5, skipped: true },
    { name: "event-e", points: 0 },
  ];

  before(async () => {
    folder = path.join(work, "hand");
    const records = [];
    for (const [index, event] of events.entries()) {
      fs.mkdirSync(path.join(folder, event.name), { recursive: true });
      const document = { version: 1, points: event.points };
      fs.writeFileSync(path.join(folder, event.name, "rec_simple.json"), JSON.stringify(document));
      const record = {
        input: `/data/${event.name}.root`, name: event.name, status: "converted", runNo: 7, subRunNo: 1,
        eventNo: 100 + index, detector: 0,
        documents: [{ file: `${event.name}/rec_simple.json`, bytes: JSON.stringify(document).length, encoding: "identity",
          sha256: "0".repeat(64), counts: { points: event.points, clusters: index, charge: event.points * 10.5 } }],
      };
      if (event.skipped) record.skipped = true;
      if (event.thumbnail) {
        const png = await solidPng(browser, 300, 100, event.thumbnail);
        fs.writeFileSync(path.join(folder, event.name, "thumbnail.png"), png);
        record.thumbnail = { file: `${event.name}/thumbnail.png`, bytes: png.length, sha256: "0".repeat(64) };
      }
      records.push(record);
    }
    records.push({ input: "/data/event-c.root", name: "event-c", status: "failed", runNo: null, subRunNo: null,
      eventNo: null, detector: null, documents: [], error: hostileMessage });
    // A name that is no UTF-8, as the manifest holds it: replaced for people, in full as hex.
    const badName = Buffer.from("bad\xff", "latin1");
    fs.mkdirSync(Buffer.concat([Buffer.from(folder + "/"), badName]), { recursive: true });
    fs.writeFileSync(Buffer.concat([Buffer.from(folder + "/"), badName, Buffer.from("/vtx.json")]), '{"x": []}');
    records.push({ input: "/data/bad\ufffd.root", input_hex: Buffer.from("/data/bad\xff.root", "latin1").toString("hex"),
      name: "bad\ufffd", name_hex: badName.toString("hex"), status: "converted", runNo: 8, subRunNo: 0, eventNo: 1,
      detector: 0, documents: [{ file: "bad\ufffd/vtx.json", file_hex: Buffer.from("bad\xff/vtx.json", "latin1").toString("hex"),
        bytes: 9, encoding: "identity", counts: { vertices: 0 } }] });
    fs.writeFileSync(path.join(folder, "index.json"), JSON.stringify({ program: "hand", finished: true, events: records }));
    const run = runDump(["--gallery", folder]);
    assert.equal(run.code, 0, run.err);
  });

  for (const served of ["file", "nginx"]) {
    test(`over ${served === "file" ? "file://" : "http:// from nginx"}`, async () => {
      let server;
      let url = pathToFileURL(path.join(folder, "index.html")).href;
      if (served === "nginx") {
        server = await startNginx(path.join(work, "hand-server"), folder);
        url = server.url + "index.html";
      }
      const { page, said } = await openPage(url);
      try {
        // Every event its card, in the manifest's order to start with... by name.
        const all = ["bad\ufffd", hostileName, "event-a", "event-b", "event-c", "event-d", "event-e"].sort();
        assert.deepEqual(await cardNames(page), all);
        assert.equal(await page.textContent("#shown"), "7 of 7 shown");

        // Thumbnails load, each a link to itself full size; an event without one has a card without a picture.
        const thumbnails = await waitForThumbnails(page);
        assert.deepEqual(thumbnails.map((t) => t.width), [300, 300, 300]);
        assert.deepEqual(await page.$$eval("a > img.thumb", (images) => images.map((i) => i.parentNode.getAttribute("href"))),
          thumbnails.map((t) => t.src));
        const pictureless = await page.$$eval(".card", (cards) => cards.filter((c) => c.querySelector(".nothumb"))
          .map((c) => c.querySelector(".name").textContent));
        assert.deepEqual(pictureless.sort(), ["bad\ufffd", "event-c", "event-d", "event-e"]);

        // The hostile name is text, and no element of the data is markup.
        assert.equal(await page.$$eval("img:not(.thumb)", (images) => images.length), 0);
        assert.equal(await page.$$eval("script", (scripts) => scripts.length), 3);
        // The failed event says why, with the message as it was.
        const failed = await page.$eval(".card.failed", (card) => ({
          name: card.querySelector(".name").textContent, status: card.querySelector(".status").textContent,
          error: card.querySelector(".error").textContent }));
        assert.deepEqual(failed, { name: "event-c", status: "failed", error: hostileMessage });
        assert.equal(await page.$eval(".card:has(.thumb[alt*=onerror]) .input", (i) => i.textContent), `/data/${hostileName}.root`);
        assert.match(await page.$eval(".card.skipped .status", (s) => s.textContent), /skipped/);
        assert.match(await page.$eval(".card:has(img) .docs", (d) => d.textContent), /points/);

        // Sorting by a count, both ways; an event without it comes last.
        await page.selectOption("#sort", { label: "simple reconstruction: points" });
        await page.selectOption("#direction", "-1");
        assert.deepEqual(await cardNames(page), ["event-b", "event-a", hostileName, "event-d", "event-e", "event-c", "bad\ufffd"]);
        await page.selectOption("#direction", "1");
        assert.deepEqual(await cardNames(page), ["event-e", "event-d", hostileName, "event-a", "event-b", "event-c", "bad\ufffd"]);
        await page.selectOption("#sort", { label: "run, subrun, event" });
        assert.deepEqual(await cardNames(page), ["event-a", "event-b", hostileName, "event-d", "event-e", "bad\ufffd", "event-c"]);

        // Filtering by text (names, messages, numbers) and by status.
        await page.fill("#filter", "alert");
        assert.deepEqual(await cardNames(page), [hostileName, "event-c"]);
        await page.fill("#filter", "event 103");
        assert.deepEqual(await cardNames(page), ["event-d"]);
        await page.fill("#filter", "");
        await page.uncheck("input[name=converted]");
        assert.deepEqual(await cardNames(page), ["event-d", "event-c"]);
        await page.uncheck("input[name=failed]");
        assert.deepEqual(await cardNames(page), ["event-d"]);
        assert.equal(await page.textContent("#shown"), "1 of 7 shown");
        await page.check("input[name=converted]");
        await page.check("input[name=failed]");
        assert.equal((await cardNames(page)).length, 7);

        const screenshot = await page.screenshot();
        // Not blank: the cards and their pictures, not only the background.
        assert.ok(await shareOfPixelsNotOf(browser, screenshot, kBackground) > 0.2, "the screenshot shows the cards");
        assert.ok(await shareOfPixelsNotOf(browser, screenshot, [0xff, 0xff, 0xff]) > 0.2, "and not a white page");
        await expectLinksReachTheDocuments(page, folder);

        assert.deepEqual(said.dialogs, [], "the data ran no script");
        assert.deepEqual(said.errors, []);
      } finally {
        await page.close();
        if (server) await server.stop();
      }
    });
  }
});

// More events than a screenful: the first cards at once, the rest as the
// page scrolls; filtering reaches the cards not made yet.
test("a page of many events makes its cards as it scrolls", async () => {
  const folder = path.join(work, "many");
  fs.mkdirSync(folder);
  const count = 1500;
  const records = Array.from({ length: count }, (_, i) => ({
    input: `/data/event-${String(i).padStart(4, "0")}.root`, name: `event-${String(i).padStart(4, "0")}`,
    status: i % 10 === 3 ? "failed" : "converted", runNo: 1, subRunNo: 0, eventNo: i, detector: 0,
    documents: [], ...(i % 10 === 3 ? { error: `failure ${i}` } : {}) }));
  fs.writeFileSync(path.join(folder, "index.json"), JSON.stringify({ finished: true, events: records }));
  const run = runDump(["--gallery", folder]);
  assert.equal(run.code, 0, run.err);
  const { page, said } = await openPage(pathToFileURL(path.join(folder, "index.html")).href);
  try {
    const first = (await cardNames(page)).length;
    assert.ok(first > 0 && first < count, `${first} cards at first`);
    for (let step = 0; step < 100 && (await cardNames(page)).length < count; ++step) {
      await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
      await page.waitForTimeout(20);
    }
    const names = await cardNames(page);
    assert.deepEqual(names, records.map((r) => r.name));
    assert.equal(await page.isHidden("#more"), true);
    await page.fill("#filter", "failure 1493");
    assert.deepEqual(await cardNames(page), ["event-1493"]);
    assert.deepEqual(said.errors, []);
  } finally {
    await page.close();
  }
});

// A real batch of the test events, one with the hostile name and one that
// fails, with the real thumbnails; its shards merged give the same page.
test("the page of a batch, and of its shards merged", async () => {
  const inputs = path.join(work, "inputs");
  fs.mkdirSync(inputs);
  execFileSync(writeEvents, [inputs, "4"]);
  fs.copyFileSync(path.join(inputs, "event-0001.root"), path.join(inputs, `${hostileName}.root`));
  fs.writeFileSync(path.join(inputs, "broken.root"), "not a ROOT file\n");
  const files = fs.readdirSync(inputs).sort().map((name) => path.join(inputs, name));

  const whole = path.join(work, "whole", "out");
  const batch = runDump(["--all", ...files, "-o", whole, "-j", "2", "-q", "--thumbnails"]);
  assert.equal(batch.code, 1, batch.err); // the broken input failed
  const sharded = path.join(work, "sharded", "out");
  for (const shard of ["0/2", "1/2"]) runDump(["--all", ...files, "-o", sharded, "-q", "--thumbnails", "--shard", shard]);
  assert.equal(runDump(["--merge-index", sharded]).code, 1);
  assert.ok(fs.readFileSync(path.join(sharded, "index.html")).equals(fs.readFileSync(path.join(whole, "index.html"))),
    "the merged shards' page is the batch's");

  const manifest = JSON.parse(fs.readFileSync(path.join(whole, "index.json"), "utf8"));
  const { page, said } = await openPage(pathToFileURL(path.join(whole, "index.html")).href);
  try {
    assert.deepEqual(await cardNames(page), manifest.events.map((e) => e.name).sort());
    const broken = manifest.events.find((e) => e.name === "broken");
    assert.equal(await page.$eval(".card.failed .error", (e) => e.textContent), broken.error);
    // Every converted test event has points, so its picture, drawn 720 pixels wide.
    const withPictures = manifest.events.filter((e) => e.thumbnail).length;
    assert.equal(withPictures, manifest.events.filter((e) => e.status === "converted").length);
    const thumbnails = await waitForThumbnails(page);
    assert.equal(thumbnails.length, withPictures);
    assert.ok(thumbnails.every((t) => t.width === 720), "every thumbnail loads");
    assert.equal(await page.$$eval("img:not(.thumb)", (images) => images.length), 0);
    await expectLinksReachTheDocuments(page, whole);
    assert.deepEqual(said.dialogs, []);
    assert.deepEqual(said.errors, []);
  } finally {
    await page.close();
  }

  // Run again, every converted event is left as it was: each still shows as
  // good, with when it was written, and the header counts it as good.
  assert.equal(runDump(["--all", ...files, "-o", whole, "-j", "2", "-q", "--thumbnails"]).code, 1);
  const again = await openPage(pathToFileURL(path.join(whole, "index.html")).href);
  try {
    const good = manifest.events.length - 1;
    assert.equal(await again.page.textContent("#totals"),
      `${manifest.events.length} events: ${good} good (0 converted, ${good} unchanged from before), 1 failed`);
    const statuses = await again.page.$$eval(".card:not(.failed) .status", (nodes) => nodes.map((n) => n.textContent));
    assert.equal(statuses.length, good);
    for (const status of statuses) assert.match(status, /^good: unchanged.*, written \d{4}-\d\d-\d\d \d\d:\d\d UTC$/);
    assert.deepEqual(again.said.errors, []);
  } finally {
    await again.page.close();
  }
});
