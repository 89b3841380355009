// What the gallery tests and the page's benchmark share: Debian's Chromium,
// headless, driven by playwright-core (which never downloads a browser of
// its own here), and nginx serving a folder on 127.0.0.1.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { chromium } from "playwright-core";

// The browser users have: VEXIL_CHROMIUM, else Debian's.
export const chromiumPath = process.env.VEXIL_CHROMIUM || "/usr/bin/chromium";

// webgl: WebGL drawn in software by SwiftShader, as on a machine without a GPU.
export async function launchChromium({ webgl = false } = {}) {
  if (!fs.existsSync(chromiumPath)) throw new Error(`no Chromium at ${chromiumPath}: run scripts/setup.sh --tests`);
  // No connection to anything but the page's own: this machine's network is closed.
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [...(webgl ? ["--use-angle=swiftshader", "--enable-unsafe-swiftshader"] : ["--disable-gpu"]),
      "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

// A page of url opened with everything it says or asks recorded: its
// dialogs (dismissed) and its console's and script's errors.
export async function openWatched(browser, url, viewport) {
  const page = await browser.newPage({ viewport });
  const said = { dialogs: [], errors: [] };
  page.on("dialog", (dialog) => { said.dialogs.push(dialog.message()); dialog.dismiss(); });
  page.on("console", (message) => { if (message.type() === "error") said.errors.push(message.text()); });
  page.on("pageerror", (error) => said.errors.push(String(error)));
  await page.goto(url);
  return { page, said };
}

// A port the kernel hands out on 127.0.0.1, free at that moment.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.on("connect", () => { socket.destroy(); resolve(true); });
    socket.on("error", () => resolve(false));
  });
}

// nginx in workFolder/nginx serving root; { url, stop }. Another test may
// take the port between its choice and nginx's bind: then another port.
export async function startNginx(workFolder, root) {
  const dir = path.join(workFolder, "nginx");
  fs.mkdirSync(path.join(dir, "temp"), { recursive: true });
  let lastError = "";
  for (let attempt = 0; attempt < 5; ++attempt) {
    const port = await freePort();
    const temp = path.join(dir, "temp");
    fs.writeFileSync(path.join(dir, "nginx.conf"), `daemon off;
master_process off;
worker_processes 1;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 64; }
http {
  types { text/html html; image/png png; application/json json; application/gzip gz; }
  default_type application/octet-stream;
  access_log ${dir}/access.log;
  client_body_temp_path ${temp};
  proxy_temp_path ${temp};
  fastcgi_temp_path ${temp};
  uwsgi_temp_path ${temp};
  scgi_temp_path ${temp};
  server { listen 127.0.0.1:${port}; root ${root}; }
}
`);
    const server = spawn("/usr/sbin/nginx", ["-p", dir, "-e", path.join(dir, "error.log"), "-c", path.join(dir, "nginx.conf")],
      { stdio: "ignore" });
    let exited = false;
    server.on("exit", () => { exited = true; });
    for (let wait = 0; wait < 100 && !exited; ++wait) {
      if (await accepts(port)) {
        const stop = () => new Promise((resolve) => {
          if (exited) return resolve();
          server.on("exit", resolve);
          server.kill("SIGTERM"); // this one process, by its id
        });
        return { url: `http://127.0.0.1:${port}/`, stop };
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    if (!exited) server.kill("SIGKILL");
    lastError = fs.existsSync(path.join(dir, "error.log")) ? fs.readFileSync(path.join(dir, "error.log"), "utf8") : "";
  }
  throw new Error(`nginx did not start:\n${lastError}`);
}

// A PNG's pixels, RGBA, decoded by the browser itself.
async function decodedPixels(browser, png) {
  const page = await browser.newPage();
  try {
    const base64 = await page.evaluate(async (source) => {
      const image = new Image();
      image.src = "data:image/png;base64," + source;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
      let text = "";
      for (let i = 0; i < pixels.length; i += 0x8000) text += String.fromCharCode(...pixels.subarray(i, i + 0x8000));
      return btoa(text);
    }, png.toString("base64"));
    return Buffer.from(base64, "base64");
  } finally {
    await page.close();
  }
}

// The share of a PNG's pixels that differ from the colour [r, g, b].
export async function shareOfPixelsNotOf(browser, png, [r, g, b]) {
  const pixels = await decodedPixels(browser, png);
  let differing = 0;
  for (let i = 0; i < pixels.length; i += 4)
    if (Math.abs(pixels[i] - r) + Math.abs(pixels[i + 1] - g) + Math.abs(pixels[i + 2] - b) > 24) ++differing;
  return differing / (pixels.length / 4);
}

// How many pixels of a PNG are of a vivid colour (one channel well apart
// from another): the points' colours, not the background, the grey frame
// or white marks.
export async function vividPixels(browser, png) {
  const pixels = await decodedPixels(browser, png);
  let vivid = 0;
  for (let i = 0; i < pixels.length; i += 4) {
    const r = pixels[i], g = pixels[i + 1], b = pixels[i + 2];
    if (Math.max(r, g, b) - Math.min(r, g, b) > 80) ++vivid;
  }
  return vivid;
}

// A PNG of width x height in one colour, made by the browser's canvas.
export async function solidPng(browser, width, height, colour) {
  const page = await browser.newPage();
  try {
    const base64 = await page.evaluate(({ width, height, colour }) => {
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext("2d");
      context.fillStyle = colour;
      context.fillRect(0, 0, width, height);
      return canvas.toDataURL("image/png").split(",")[1];
    }, { width, height, colour });
    return Buffer.from(base64, "base64");
  } finally {
    await page.close();
  }
}

// folder/index.json and folder/NAME/rec_charge_blob.json: one event of
// points with charge on a helix through uboone, as the batch records it,
// for the viewer's test and benchmark.
export function writeHelixEvent(folder, name, points) {
  fs.mkdirSync(path.join(folder, name), { recursive: true });
  const columns = { x: [], y: [], z: [], q: [], cluster_id: [] };
  const tenths = (value) => Math.round(value * 10) / 10;
  for (let i = 0; i < points; ++i) {
    const t = i / points;
    columns.x.push(tenths(128 + 100 * Math.cos(40 * t)));
    columns.y.push(tenths(100 * Math.sin(40 * t)));
    columns.z.push(tenths(1000 * t));
    columns.q.push(1 + (i % 100000));
    columns.cluster_id.push(i % 50);
  }
  const text = "{\n" + Object.entries(columns).map(([key, values]) => `"${key}":[${values.join(",")}],`).join("\n") +
    '\n"type":"rec_charge_blob",\n"runNo":"1",\n"subRunNo":"2",\n"eventNo":"3",\n"geom":"uboone"\n}\n';
  fs.writeFileSync(path.join(folder, name, "rec_charge_blob.json"), text);
  fs.writeFileSync(path.join(folder, "index.json"), JSON.stringify({ finished: true, events: [{
    input: `/data/${name}.root`, name, status: "converted", runNo: 1, subRunNo: 2, eventNo: 3, detector: 0,
    documents: [{ file: `${name}/rec_charge_blob.json`, bytes: text.length, encoding: "identity", counts: { points } }] }] }));
}
