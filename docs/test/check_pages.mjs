// SPDX-License-Identifier: Apache-2.0
// Opens every page of the built documentation in headless Chromium and keeps a screenshot of each.
// A page fails when it has no title, names a status code without a link to its entry on the
// status page, shows a picture that did not load (or so scaled down that its labels shrink below
// the body text), has a formula that MathJax did not render, has a record table whose type is not
// linked, has code or a table cut off at the column's edge, or reports a script error or a file
// it could not load.
// The index must reach every block page and name the web workbench.
//
//   node check_pages.mjs HTML_DIR SCREENSHOT_DIR
//
// Chromium is the one on PATH (Debian's /usr/bin/chromium), or the one named by CHROMIUM.
import { chromium } from "playwright-core";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";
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

function htmlPages(dir) {
  const found = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      if (!name.startsWith("_")) found.push(...htmlPages(path));
    } else if (name.endsWith(".html")) {
      found.push(relative(htmlDir, path));
    }
  }
  return found.sort();
}

// What the page shows, once MathJax has typeset it.
async function inspect(tab) {
  const hasMath = await tab.evaluate(() => document.querySelector(".math") !== null);
  if (hasMath) {
    await tab.waitForFunction(() => window.MathJax?.isReady === true, null, { timeout: 30000 });
    await tab.evaluate(() => new Promise((done) => window.MathJax.Hub.Queue(done)));
  }
  return tab.evaluate(() => {
    const body = document.querySelector("div.body") ?? document.body;
    const status = /\bZELVO_[EWI]_[A-Z0-9_]+\b/g;
    const unlinked = new Set();
    const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement;
      // Code listings cannot carry links; an API entry's own signature defines the name.
      if (el.closest("a, pre, script, dt.sig")) continue;
      for (const m of n.textContent.matchAll(status)) unlinked.add(m[0]);
    }
    const untyped = [];
    for (const table of body.querySelectorAll("table")) {
      const heads = [...table.querySelectorAll("thead th")].map((th) => th.textContent.trim());
      const col = heads.indexOf("Type");
      if (col < 0) continue;
      for (const row of table.querySelectorAll("tbody tr")) {
        const cell = row.children[col];
        if (cell && !cell.querySelector("a")) untyped.push(cell.textContent.trim());
      }
    }
    const formulas = [...body.querySelectorAll(".math")];
    // Code, program output and tables that do not fit their column are cut off for the reader.
    const clipped = [...body.querySelectorAll("pre, table")]
      .filter((e) => e.scrollWidth > e.clientWidth + 1 || e.getBoundingClientRect().right >
               body.getBoundingClientRect().right + 1)
      .map((e) => e.textContent.trim().slice(0, 60));
    return {
      title: document.title.trim(),
      heading: (body.querySelector("h1")?.textContent ?? "").replace("¶", "").trim(),
      // A picture shown much smaller than drawn shrinks its labels below the body text.
      images: [...document.images].map((i) => ({
        src: i.src, ok: i.complete && i.naturalWidth > 0,
        shrunk: i.naturalWidth > 0 && i.getBoundingClientRect().width < 0.9 * i.naturalWidth,
      })),
      unlinked: [...unlinked],
      untyped,
      clipped,
      formulas: formulas.length,
      unrendered: formulas.filter((f) => !f.querySelector(".MathJax_SVG svg, .MathJax_SVG_Display svg"))
        .map((f) => f.textContent.slice(0, 60)),
      rawTex: /\\\(|\\\[/.test(body.innerText),
      links: [...document.querySelectorAll("a")].map((a) => a.getAttribute("href")),
      text: body.innerText,
    };
  });
}

const pages = htmlPages(htmlDir);
const blockPages = pages.filter((p) => /^blocks\/Zelvo\w+\.html$/.test(p));
mkdirSync(shotDir, { recursive: true });
const browser = await chromium.launch({
  executablePath: findChromium(),
  args: ["--disable-gpu", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--no-first-run", "--disable-quic"],
});
const failures = [];
let formulas = 0;
try {
  for (const file of pages) {
    const tab = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    const problems = [];
    tab.on("console", (m) => { if (m.type() === "error") problems.push(`console: ${m.text()}`); });
    tab.on("pageerror", (e) => problems.push(`script error: ${e.message}`));
    tab.on("requestfailed", (r) => problems.push(`not loaded: ${r.url()}`));
    await tab.goto(pathToFileURL(join(htmlDir, file)).href, { waitUntil: "load" });
    let seen;
    try {
      seen = await inspect(tab);
    } catch (e) {
      problems.push(`not inspected: ${e.message}`);
      seen = { title: "", heading: "", images: [], unlinked: [], untyped: [], formulas: 0,
               unrendered: [], rawTex: false, links: [], text: "" };
    }
    formulas += seen.formulas;
    if (!seen.title || !seen.heading || /<no title>/.test(seen.title)) {
      problems.push(`no title (title "${seen.title}", heading "${seen.heading}")`);
    }
    for (const img of seen.images) {
      if (!img.ok) problems.push(`picture not rendered: ${img.src}`);
      if (img.shrunk) problems.push(`picture shown below 90 % of its size: ${img.src}`);
    }
    for (const name of seen.unlinked) problems.push(`status name without a link: ${name}`);
    for (const type of seen.untyped) problems.push(`record table type without a link: ${type}`);
    for (const c of seen.clipped ?? []) problems.push(`cut off at the column's edge: ${c}`);
    for (const f of seen.unrendered) problems.push(`formula not rendered: ${f}`);
    if (seen.rawTex) problems.push("raw TeX delimiters left in the text");
    if (file.startsWith("blocks/Zelvo")) {
      for (const part of ["C", "Python", "Interface", "Parameters", "Internal fields",
                          "Behaviour", "Status codes"]) {
        if (!new RegExp(`^${part}$`, "m").test(seen.text)) problems.push(`no section "${part}"`);
      }
    }
    if (file === "blocks/index.html") {
      for (const p of blockPages) {
        const href = p.replace("blocks/", "");
        if (!seen.links.includes(href)) problems.push(`no link to ${href}`);
      }
    }
    if (file === "index.html") {
      if (!seen.links.includes("blocks/index.html")) problems.push("no link to blocks/index.html");
      for (const words of ["make web", "make web-serve"]) {
        if (!seen.text.includes(words)) problems.push(`the workbench's "${words}" is not named`);
      }
    }
    const shot = join(shotDir, file.replace(/[/.]/g, "_") + ".png");
    await tab.screenshot({ path: shot, fullPage: true });
    console.log(`${problems.length ? "FAIL" : "ok  "} ${file}: ${seen.images.length} pictures, ` +
                `${seen.formulas} formulas; screenshot ${shot}`);
    for (const p of problems) failures.push(`${file}: ${p}`);
    await tab.close();
  }
} finally {
  await browser.close();
}
console.log(`${pages.length} pages, ${blockPages.length} block pages, ${formulas} formulas`);
if (blockPages.length === 0) failures.push("no block pages found");
if (failures.length) {
  for (const f of failures) console.error(f);
  process.exit(1);
}
