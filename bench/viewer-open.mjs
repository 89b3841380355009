// node bench/viewer-open.mjs VEXIL_DUMP FOLDER [POINTS]: writes a folder of
// one event of POINTS (default 2,000,000) space points, has `vexil-dump
// --gallery` write its pages, serves it with nginx on 127.0.0.1 and times in
// headless Chromium (WebGL by SwiftShader) how long viewer.html takes from
// navigation to the points drawn, five times. Exits 1 when the median is
// above 2 s.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { launchChromium, startNginx, writeHelixEvent } from "../tests/gallery/browser.mjs";

const [vexilDump, folder, pointsArgument] = process.argv.slice(2);
if (!vexilDump || !folder) {
  console.error("usage: node bench/viewer-open.mjs VEXIL_DUMP FOLDER [POINTS]");
  process.exit(2);
}
const points = Number(pointsArgument || 2000000);
const kTargetMs = 2000;
const kRuns = 5;

fs.rmSync(folder, { recursive: true, force: true });
const served = path.join(folder, "served");
writeHelixEvent(served, "event", points);
const written = spawnSync(vexilDump, ["--gallery", served], { encoding: "utf8" });
if (written.status !== 0) throw new Error(written.stderr);
const server = await startNginx(path.join(folder, "server"), served);
const browser = await launchChromium({ webgl: true });
const times = [];
let drawing = [];
try {
  for (let run = 0; run < kRuns; ++run) {
    const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
    await page.goto(`${server.url}viewer.html?event=event`);
    await page.waitForFunction(() => document.body.dataset.state, null, { timeout: 60000 });
    const [state, sinceOpen, draw] = await page.evaluate(() =>
      [document.body.dataset.state, Number(document.body.dataset.sinceOpenMs), Number(document.body.dataset.drawMs)]);
    if (state !== "drawn") throw new Error(`the viewer did not draw the event: ${state}`);
    times.push(sinceOpen);
    drawing.push(draw);
    await page.close();
  }
} finally {
  await browser.close();
  await server.stop();
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ok = median(times) <= kTargetMs;
console.log(`viewer of ${points.toLocaleString("en-US")} points: drawn a median ${median(times)} ms after navigation ` +
  `(slowest ${Math.max(...times)} ms; of it drawing, median ${median(drawing)} ms); target ${kTargetMs} ms: ${ok ? "yes" : "NO"}`);
process.exit(ok ? 0 : 1);
