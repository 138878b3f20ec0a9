// SPDX-License-Identifier: Apache-2.0
// Opens the built documentation's index and one block page in headless Chromium, checks that
// they render without errors and that every picture has loaded, and keeps a screenshot of each.
//
//   node check_pages.mjs HTML_DIR SCREENSHOT_DIR
//
// Chromium is the one on PATH (Debian's /usr/bin/chromium), or the one named by CHROMIUM.
import { chromium } from "playwright-core";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const [htmlDir, shotDir] = process.argv.slice(2).map((p) => resolve(p));
if (!htmlDir || !shotDir) {
  console.error("usage: node check_pages.mjs HTML_DIR SCREENSHOT_DIR");
  process.exit(2);
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`]).toString().trim();
    } catch {
      // not this one
    }
  }
  throw new Error("no Chromium found on PATH (Debian: apt-get install chromium), or set CHROMIUM");
}

// What each page must show: a heading, and at least this many pictures, all loaded.
const pages = [
  { file: "index.html", heading: "Zelvo", minImages: 0, links: ["blocks/index.html"] },
  { file: "protocol.html", heading: "The protocol every block shares", minImages: 3 },
  { file: "blocks/ZelvoPID.html", heading: "ZelvoPID: PID controller", minImages: 1,
    tables: 2 },
  { file: "blocks/ZelvoPID2DOF.html",
    heading: "ZelvoPID2DOF: PID controller with set-point weights and feed-forward", minImages: 1,
    tables: 2 },
];

mkdirSync(shotDir, { recursive: true });
const browser = await chromium.launch({
  executablePath: findChromium(),
  args: ["--disable-gpu", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--no-first-run", "--disable-quic"],
});
const failures = [];
try {
  for (const page of pages) {
    const tab = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    const problems = [];
    tab.on("console", (m) => { if (m.type() === "error") problems.push(`console: ${m.text()}`); });
    tab.on("pageerror", (e) => problems.push(`script error: ${e.message}`));
    tab.on("requestfailed", (r) => problems.push(`not loaded: ${r.url()}`));
    await tab.goto(pathToFileURL(join(htmlDir, page.file)).href, { waitUntil: "load" });
    const seen = await tab.evaluate(() => ({
      heading: (document.querySelector("div.body h1") ?? document.querySelector("h1"))?.textContent.replace("¶", "").trim() ?? "",
      images: [...document.images].map((i) => ({ src: i.src, ok: i.complete && i.naturalWidth > 0 })),
      tables: document.querySelectorAll("table").length,
      links: [...document.querySelectorAll("a")].map((a) => a.getAttribute("href")),
    }));
    if (seen.heading !== page.heading) problems.push(`heading "${seen.heading}"`);
    if (seen.images.length < page.minImages) {
      problems.push(`${seen.images.length} pictures, expected at least ${page.minImages}`);
    }
    for (const img of seen.images) if (!img.ok) problems.push(`picture not rendered: ${img.src}`);
    if (page.tables && seen.tables < page.tables) problems.push(`${seen.tables} tables`);
    for (const link of page.links ?? []) {
      if (!seen.links.includes(link)) problems.push(`no link to ${link}`);
    }
    const shot = join(shotDir, page.file.replace(/[/.]/g, "_") + ".png");
    await tab.screenshot({ path: shot, fullPage: true });
    console.log(`${problems.length ? "FAIL" : "ok  "} ${page.file}: ${seen.images.length} pictures, ` +
                `${seen.tables} tables; screenshot ${shot}`);
    for (const p of problems) failures.push(`${page.file}: ${p}`);
    await tab.close();
  }
} finally {
  await browser.close();
}
if (failures.length) {
  for (const f of failures) console.error(f);
  process.exit(1);
}
