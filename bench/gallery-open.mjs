// node bench/gallery-open.mjs VEXIL_DUMP FOLDER [EVENTS]: writes a folder of
// EVENTS (default 10,000) events' records, with every summary count and a
// thumbnail each, has `vexil-dump --gallery` write its page, and times in
// headless Chromium how long the page takes to show its first cards, to
// sort all events by a count and to filter them. Exits 1 when the first
// cards take more than 1 s.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

import { launchChromium, solidPng } from "../tests/gallery/browser.mjs";

const [vexilDump, folder, eventsArgument] = process.argv.slice(2);
if (!vexilDump || !folder) {
  console.error("usage: node bench/gallery-open.mjs VEXIL_DUMP FOLDER [EVENTS]");
  process.exit(2);
}
const eventCount = Number(eventsArgument || 10000);
const kTargetMs = 1000;
const kRuns = 5;

const browser = await launchChromium();
try {
  fs.rmSync(folder, { recursive: true, force: true });
  fs.mkdirSync(folder, { recursive: true });
  const png = await solidPng(browser, 600, 200, "#3060a0");
  const spacePoints = ["truth", "rec_simple", "rec_charge_blob", "rec_charge_cell", "cluster"];
  const lines = [];
  for (let i = 0; i < eventCount; ++i) {
    const name = `event-${String(i).padStart(5, "0")}`;
    fs.mkdirSync(path.join(folder, name));
    fs.writeFileSync(path.join(folder, name, "thumbnail.png"), png);
    const hash = "ab".repeat(32);
    const documents = spacePoints.map((kind, k) => ({
      file: `${name}/${kind}.json`, bytes: 100000 + i, encoding: "identity", xxh3: "0123456789abcdef", sha256: hash,
      counts: { points: (i * 7919 + k * 104729) % 2000000, clusters: (i + k) % 300, charge: ((i * 31) % 1000) * 1e3 + 0.5 } }));
    documents.push(
      { file: `${name}/vtx.json`, bytes: 400, encoding: "identity", sha256: hash, counts: { vertices: i % 5 } },
      { file: `${name}/op.json`, bytes: 2600, encoding: "identity", sha256: hash,
        counts: { flashes: i % 40, pe: (i % 977) * 12.5, matched_clusters: i % 13 } },
      { file: `${name}/deadarea.json`, bytes: 500, encoding: "identity", sha256: hash, counts: { dead_areas: i % 9 } },
      { file: `${name}/mc.json`, bytes: 10000, encoding: "identity", sha256: hash, counts: { particles: i % 3000 } });
    const failed = i % 97 === 5;
    lines.push(JSON.stringify({
      input: `/store/production/run-${Math.floor(i / 1000)}/${name}.root`, name, status: failed ? "failed" : "converted",
      runNo: 5000 + Math.floor(i / 1000), subRunNo: Math.floor(i / 100) % 10, eventNo: i, detector: 0,
      ...(failed ? { documents: [], error: `cannot open /store/production/${name}.root: not a ROOT file` }
        : { thumbnail: { file: `${name}/thumbnail.png`, bytes: png.length, sha256: hash }, documents }),
      ...(i % 11 === 0 && !failed ? { skipped: true } : {}) }));
  }
  fs.writeFileSync(path.join(folder, "index.json"),
    `{"program":"gallery benchmark","finished":true,\n"events":[\n${lines.join(",\n")}\n]}\n`);
  const started = process.hrtime.bigint();
  const written = spawnSync(vexilDump, ["--gallery", folder], { encoding: "utf8" });
  const writeMs = Number(process.hrtime.bigint() - started) / 1e6;
  if (written.status !== 0) throw new Error(`vexil-dump --gallery failed: ${written.stderr}`);
  const pageBytes = fs.statSync(path.join(folder, "index.html")).size;

  const url = pathToFileURL(path.join(folder, "index.html")).href;
  const runs = [];
  for (let run = 0; run < kRuns; ++run) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    await page.goto(url, { waitUntil: "commit" });
    await page.waitForSelector("#cards .card");
    // From the start of the navigation, by the page's own clock.
    const firstCardsMs = await page.evaluate(() => performance.now());
    const cards = await page.$$eval("#cards .card", (all) => all.length);
    const timed = (change) => page.evaluate(change);
    const sortMs = await timed(() => {
      const select = document.getElementById("sort");
      const option = [...select.options].find((o) => o.textContent === "charge-solved blobs: points");
      const start = performance.now();
      select.value = option.value;
      select.dispatchEvent(new Event("change"));
      return performance.now() - start;
    });
    const filterMs = await timed(() => {
      const input = document.getElementById("filter");
      const start = performance.now();
      input.value = "run-7";
      input.dispatchEvent(new Event("input"));
      return performance.now() - start;
    });
    runs.push({ firstCardsMs, cards, sortMs, filterMs });
    await context.close();
  }
  const median = (key) => runs.map((r) => r[key]).sort((a, b) => a - b)[Math.floor(runs.length / 2)];
  const worst = (key) => Math.max(...runs.map((r) => r[key]));
  const ms = (value) => `${value.toFixed(0)} ms`;
  console.log(`gallery of ${eventCount.toLocaleString("en-US")} events: index.html ${(pageBytes / 1e6).toFixed(1)} MB, ` +
    `written by vexil-dump --gallery in ${ms(writeMs)}`);
  console.log(`  first cards shown (${runs[0].cards} made at once): median ${ms(median("firstCardsMs"))}, ` +
    `slowest ${ms(worst("firstCardsMs"))} of ${kRuns} runs (target at most ${kTargetMs} ms)`);
  console.log(`  sort every event by a count: median ${ms(median("sortMs"))}; filter by text: median ${ms(median("filterMs"))}`);
  const met = median("firstCardsMs") <= kTargetMs;
  console.log(`  target met: ${met ? "yes" : "NO"}`);
  process.exitCode = met ? 0 : 1;
} finally {
  await browser.close();
}
