// SPDX-License-Identifier: Apache-2.0
// The workbench in Debian's headless Chromium (driven by playwright-core) against the native
// zelvo-sim, the same WebAssembly module under Node, and the golden trace built by the same
// WebAssembly build under Node against the native one. Screenshots of the page as tested go
// to ZELVO_WEB_SHOTS (build/web-test).
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { serve } from '../serve.mjs';
import { Zelvo } from '../zelvo.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const site = process.env.ZELVO_WEB_SITE || path.join(repo, 'build', 'web');
const zelvoSim = process.env.ZELVO_SIM || path.join(repo, 'build', 'default', 'tools', 'zelvo-sim');
const shots = process.env.ZELVO_WEB_SHOTS || path.join(repo, 'build', 'web-test');
const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';
const goldenWasm = process.env.ZELVO_GOLDEN_WASM ||
    path.join(repo, 'build', 'wasm', 'tests', 'golden', 'golden_trace.js');
const goldenNative = process.env.ZELVO_GOLDEN ||
    path.join(repo, 'build', 'default', 'tests', 'golden', 'golden_trace');

// The native tool on the heater scenario: its summary.json and trace.csv.
function nativeHeater() {
    const out = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-web-'));
    execFileSync(zelvoSim, ['heater', '--out', out, '--no-progress'], { stdio: 'ignore' });
    return {
        summary: JSON.parse(fs.readFileSync(path.join(out, 'summary.json'), 'utf8')),
        csv: fs.readFileSync(path.join(out, 'trace.csv'), 'utf8'),
    };
}

// What zelvo-sim says on stderr for a scenario file of this name and text.
function nativeError(name, text) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-web-'));
    fs.writeFileSync(path.join(dir, name), text);
    const run = spawnSync(zelvoSim, [name, '--no-progress'], { cwd: dir, encoding: 'utf8' });
    assert.equal(run.status, 1, run.stderr);
    return run.stderr.trim();
}

// The summary's parts that come from the simulation (not the wall clock, not the file names).
function simulated(summary) {
    const { performance, files, scenario, ...rest } = summary;
    const { source, ...scenarioRest } = scenario;
    return { ...rest, scenario: scenarioRest, cycles: performance.cycles,
             block_calls: performance.block_calls, simulated_seconds: performance.simulated_seconds };
}

// The loop margins come from a frequency sweep through the C library's atan, hypot and complex
// arithmetic, which differ in the last bits between glibc and emscripten's libc: they are held to
// 1e-12 relative. Everything else is exact.
function sameFigure(actual, expected, where) {
    if (where.includes('margins') && typeof actual === 'number' && typeof expected === 'number') {
        assert.ok(Math.abs(actual - expected) <= 1e-12 * Math.max(Math.abs(actual), Math.abs(expected)),
                  `${where}: ${actual} against ${expected}`);
        return;
    }
    if (actual === null || expected === null || typeof actual !== 'object' || typeof expected !== 'object') {
        assert.strictEqual(actual, expected, where);
        return;
    }
    assert.deepEqual(Object.keys(actual).sort(), Object.keys(expected).sort(), where);
    for (const key of Object.keys(expected)) {
        sameFigure(actual[key], expected[key], `${where}.${key}`);
    }
}

function assertSameSummary(actual, expected) {
    sameFigure(simulated(actual), simulated(expected), 'summary');
}

const native = nativeHeater();

describe('the module under Node', () => {
    test('simulates the heater as zelvo-sim does, trace bit for bit', async () => {
        const require = createRequire(import.meta.url);
        const createZelvo = require(path.join(site, 'zelvo.js'));
        const zelvo = await Zelvo.load(createZelvo,
            { wasmBinary: fs.readFileSync(path.join(site, 'zelvo.wasm')) });
        const heater = zelvo.builtins().find((b) => b.name === 'heater');
        const out = zelvo.run(heater.text, 'heater.toml');
        assertSameSummary(out.summary, native.summary);
        assert.ok(zelvo.traceCsv() === native.csv, 'trace.csv differs from the native one');
    });
});

// The "<block> <output hash> <internal hash>" lines of a golden trace run.
function goldenHashes(output) {
    return output.split('\n').filter((line) => /^Zelvo\w+ [0-9a-f]{16} [0-9a-f]{16}$/.test(line));
}

describe('the golden trace', () => {
    test('built by emscripten and run under Node, gives the native hashes', () => {
        // The glue code would fetch the wasm file; Node reads it from disk without fetch.
        const wasm = spawnSync(process.execPath, ['--no-experimental-fetch', goldenWasm], { encoding: 'utf8' });
        assert.equal(wasm.status, 0, wasm.stdout + wasm.stderr);
        const native = spawnSync(goldenNative, [], { encoding: 'utf8' });
        assert.equal(native.status, 0, native.stdout + native.stderr);
        const hashes = goldenHashes(wasm.stdout);
        assert.ok(hashes.length >= 14, wasm.stdout);
        assert.deepEqual(hashes, goldenHashes(native.stdout));
        const expected = fs.readFileSync(path.join(repo, 'tests', 'golden', 'expected_hashes.txt'), 'utf8');
        assert.deepEqual(hashes, goldenHashes(expected));
    });
});

describe('the page in headless Chromium', () => {
    let browser;
    let server;
    let url;

    before(async () => {
        fs.mkdirSync(shots, { recursive: true });
        ({ server, url } = await serve(site));
        browser = await chromium.launch({
            executablePath: browserPath,
            args: ['--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--no-first-run', '--disable-quic'],
        });
    });

    after(async () => {
        await browser?.close();
        server?.close();
    });

    // A page with the workbench started; problems collects console errors and page errors.
    async function open({ width = 1400, height = 1000, scenario = null } = {}) {
        const page = await browser.newPage({ viewport: { width, height } });
        const problems = [];
        page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
        page.on('pageerror', (e) => problems.push(String(e)));
        await page.goto(scenario ? `${url}?scenario=${scenario}` : url);
        await page.waitForSelector('body[data-ready="1"]', { timeout: 30000 });
        return { page, problems };
    }

    const runs = (page) => page.evaluate(() => Number(document.body.dataset.runs));
    const tomlOf = (page) => page.evaluate(() => window.workbench.text());
    // An edit of the scenario file as a user makes one, in the editor.
    const editToml = (page, text) => page.evaluate((t) => window.workbench.edit(t), text);
    const nextRun = (page, after) =>
        page.waitForFunction((n) => Number(document.body.dataset.runs) > n, after);
    const summaryOf = (page) => page.evaluate(() => window.workbench.state.current.out.summary);

    test('loads the heater with no console error', async () => {
        const { page, problems } = await open();
        assert.equal(await page.locator('#scenario').inputValue(), 'heater');
        assert.equal(await page.locator('#error').isHidden(), true);
        assert.equal(await page.locator('#figures tr[data-loop]').count(), 2);
        assert.ok(await page.locator('#status-table tr').count() > 20);
        await page.screenshot({ path: path.join(shots, 'workbench.png'), fullPage: true });
        assert.deepEqual(problems, []);
        await page.close();
    });

    test('shows the figures of zelvo-sim\'s summary.json, exactly', async () => {
        const { page } = await open();
        const summary = await summaryOf(page);
        assertSameSummary(summary, native.summary);
        // Each figure on the page carries its value; it is the native one.
        const cells = await page.locator('#figures td[data-key]').evaluateAll((tds) =>
            tds.map((td) => ({ loop: td.dataset.loop, key: td.dataset.key, value: td.dataset.value })));
        assert.ok(cells.length >= 12);
        for (const cell of cells) {
            const loop = native.summary.loops.find((l) => l.name === cell.loop);
            const [outer, inner] = cell.key.split('.');
            const expected = inner !== undefined ? loop[outer][inner]
                : cell.key in loop ? loop[cell.key] : loop.disturbances[0][cell.key];
            sameFigure(JSON.parse(cell.value), expected, `${cell.loop} ${cell.key}`);
        }
        await page.close();
    });

    test('moving the gain slider changes the response and the figures', async () => {
        const { page, problems } = await open();
        const slider = page.locator('#field-controller-gain-slider');
        let n = await runs(page);
        await slider.fill('600');
        await nextRun(page, n);
        const first = await page.evaluate(() => ({
            pv: window.workbench.plotted[2].slice(),
            manual: window.workbench.state.current.out.summary.loops.find((l) => l.name === 'manual'),
        }));
        assert.ok(first.manual, 'the first change adds a manual run');
        n = await runs(page);
        await slider.fill('350');
        await nextRun(page, n);
        const second = await page.evaluate(() => ({
            pv: window.workbench.plotted[2].slice(),
            manual: window.workbench.state.current.out.summary.loops.find((l) => l.name === 'manual'),
            gain: document.getElementById('field-controller-gain').value,
        }));
        assert.ok(second.manual.parameters.gain < first.manual.parameters.gain);
        assert.equal(String(second.manual.parameters.gain), second.gain);
        assert.notDeepEqual(second.pv, first.pv);
        assert.notEqual(second.manual.iae, first.manual.iae);
        // The figures show the new value with the previous one below it.
        const iae = page.locator('#figures td[data-loop="manual"][data-key="iae"]');
        assert.equal(JSON.parse(await iae.getAttribute('data-value')), second.manual.iae);
        assert.match(await iae.locator('.was').textContent(), /·s$/);
        assert.match(await tomlOf(page), /\nruns = \["step", "oscillation", "manual"\]/);
        await page.screenshot({ path: path.join(shots, 'gain-moved.png'), fullPage: true });
        await page.screenshot({ path: path.join(shots, 'gain-moved-top.png'),
                                clip: { x: 0, y: 0, width: 1400, height: 770 } });
        assert.deepEqual(problems, []);
        await page.close();
    });

    test('a misspelt key shows zelvo-sim\'s line', async () => {
        const { page } = await open();
        const text = (await tomlOf(page)).replace('std_dev = 0.05', 'std_dve = 0.05');
        const n = await runs(page);
        await editToml(page, text);
        await page.waitForSelector('#error:not([hidden])');
        const line = await page.locator('#error').textContent();
        assert.equal(line, nativeError('heater.toml', text));
        assert.match(line, /^zelvo-sim: heater\.toml:\d+:1: noise\.std_dve: unknown key; /);
        assert.equal(await runs(page), n, 'nothing was simulated');
        assert.equal(await page.locator('#editor-error').textContent(), line);
        await page.screenshot({ path: path.join(shots, 'misspelt-key.png'), fullPage: true });
        await page.close();
    });

    test('applying the relay result sets the controller\'s fields; the downloads are zelvo-sim\'s', async () => {
        const { page, problems } = await open();
        const relay = (await summaryOf(page)).tuning.find((t) => t.method === 'oscillation');
        assert.ok(relay.ok);
        const n = await runs(page);
        await page.locator('button[data-apply="oscillation"]').click();
        await nextRun(page, n);
        const p = relay.parameters;
        for (const [key, value] of Object.entries({ gain: p.gain, 'integration-time': p.integration_time,
            'derivative-time': p.derivative_time, 'filter-time': p.filter_time })) {
            assert.equal(Number(await page.locator(`#field-controller-${key}`).inputValue()), value, key);
        }
        // The manual run with the relay's parameters is the relay-tuned run, figure for figure.
        const loops = (await summaryOf(page)).loops;
        const strip = ({ name, phase, parameter_source, ...figures }) => figures;
        assert.deepEqual(strip(loops.find((l) => l.name === 'manual')),
                         strip(loops.find((l) => l.name === 'relay-tuned')));
        assert.equal(await page.locator('#phase').inputValue(), 'loop:manual');
        await page.screenshot({ path: path.join(shots, 'relay-applied.png'), fullPage: true });

        // The downloads are zelvo-sim's: its run of the scenario file gives the page's summary
        // and, byte for byte, the page's trace.
        const saved = async (button) => {
            const [download] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
            return fs.readFileSync(await download.path(), 'utf8');
        };
        const toml = await saved('#download-toml');
        const csv = await saved('#download-csv');
        const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-web-'));
        fs.writeFileSync(path.join(dir, 'heater.toml'), toml);
        execFileSync(zelvoSim, ['heater.toml', '--out', 'out', '--no-progress'], { cwd: dir, stdio: 'ignore' });
        const summary = JSON.parse(fs.readFileSync(path.join(dir, 'out', 'summary.json'), 'utf8'));
        assertSameSummary(await summaryOf(page), summary);
        assert.ok(csv === fs.readFileSync(path.join(dir, 'out', 'trace.csv'), 'utf8'), 'trace.csv differs');
        assert.deepEqual(problems, []);
        await page.close();
    });

    // Phone, tablet, desktop: nothing wider than the screen, the results as wide as the
    // screen allows, the plot's right axis inside its box.
    test('lays out for a phone, a tablet and a desktop', async () => {
        for (const [name, width] of [['phone', 390], ['tablet', 768], ['desktop', 1400]]) {
            const { page, problems } = await open({ width, height: 900 });
            const box = await page.evaluate(() => {
                const rect = (id) => document.getElementById(id).getBoundingClientRect().toJSON();
                const plot = document.querySelector('#plot .uplot').getBoundingClientRect().toJSON();
                return { scroll: document.documentElement.scrollWidth, results: rect('results'),
                         controls: rect('controls'), plot };
            });
            assert.ok(box.scroll <= width, `${name}: the page is ${box.scroll} px wide`);
            assert.ok(box.plot.right <= box.results.right + 0.5, `${name}: the plot leaves its box`);
            if (width < 900) {
                assert.ok(box.results.width >= 0.9 * (width - 40), `${name}: results ${box.results.width} px`);
                assert.ok(box.results.top >= box.controls.bottom, `${name}: results below the controls`);
            } else {
                assert.ok(box.results.left >= box.controls.right, 'desktop: side by side');
                assert.ok(box.results.width >= 900);
            }
            await page.screenshot({ path: path.join(shots, `layout-${name}.png`), fullPage: true });
            assert.deepEqual(problems, []);
            await page.close();
        }
    });

    // The engine runs on its own thread: the page answers while a long run goes, shows its
    // progress, and a cancel leaves the last results marked as such.
    test('a long run shows its progress, leaves the page responsive and can be cancelled', async () => {
        const { page, problems } = await open({ scenario: 'zones' });
        const n = await runs(page);
        const text = (await tomlOf(page)).replace('count = 16', 'count = 500')
            .replace('duration = 1800.0', 'duration = 36000.0');
        await editToml(page, text);
        await page.waitForSelector('#progress:not([hidden])', { timeout: 10000 });
        await page.waitForFunction(() => Number(document.getElementById('progress-bar').value) > 0);
        // A frame on the page's own thread while the engine works.
        const frame = await page.evaluate(() => new Promise((resolve) => {
            const asked = performance.now();
            requestAnimationFrame(() => resolve(performance.now() - asked));
        }));
        assert.ok(frame < 500, `a frame took ${frame} ms during the run`);
        // The trace of 500 zones for 10 h would not fit: the page says what it keeps.
        const notice = await page.locator('#notice').textContent();
        assert.match(notice, /keeps every (\d+)th cycle \(as zelvo-sim --trace-every \1\)/);
        await page.screenshot({ path: path.join(shots, 'long-run.png') });
        await page.locator('#cancel').click();
        await page.waitForSelector('#progress[hidden]', { state: 'attached' });
        assert.equal(await page.evaluate(() => document.body.dataset.stale), '1');
        assert.match(await page.locator('#stale-note').textContent(), /cancelled/);
        assert.equal(await runs(page), n, 'nothing new was shown');
        // The next run works on a fresh engine.
        await editToml(page, text.replace('count = 500', 'count = 8').replace('duration = 36000.0', 'duration = 1800.0'));
        await nextRun(page, n);
        assert.equal(await page.evaluate(() => document.body.dataset.stale), '0');
        assert.equal((await summaryOf(page)).zones.count, 8);
        assert.deepEqual(problems, []);
        await page.close();
    });

    test('a trace that would not fit is thinned, and the page says so', async () => {
        const { page, problems } = await open();
        const n = await runs(page);
        // Long enough that every cycle would need more than the page keeps.
        await editToml(page, (await tomlOf(page)).replace('duration = 3600.0', 'duration = 250000.0'));
        await nextRun(page, n);
        const summary = await summaryOf(page);
        const every = summary.files.trace_every;
        assert.ok(every >= 2, `trace_every ${every}`);
        assert.match(await page.locator('#notice').textContent(),
                     new RegExp(`keeps every ${every}th cycle`));
        const rows = await page.evaluate(() => window.workbench.plotted[0].length);
        const phase = await page.evaluate(() => window.workbench.state.current.out.phases
            .find((p) => p.name === window.workbench.state.phase).rows);
        assert.equal(rows, phase);
        // Every kept row is the first of its phase or an every-th one.
        assert.ok(summary.files.trace_rows <= summary.performance.cycles / every + 10);
        assert.deepEqual(problems, []);
        await page.close();
    });

    test('a broken scenario marks the results stale; the downloads stay together', async () => {
        const { page } = await open();
        const good = await tomlOf(page);
        const n = await runs(page);
        await editToml(page, good.replace('[plant]', '[plant'));
        await page.waitForSelector('#error:not([hidden])');
        assert.equal(await page.evaluate(() => document.body.dataset.stale), '1');
        assert.match(await page.locator('#stale-note').textContent(), /has an error/);
        assert.equal(await page.locator('#download-toml').textContent(), 'Scenario of these results (.toml)');
        const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download-toml')]);
        assert.equal(fs.readFileSync(await download.path(), 'utf8'), good, 'the scenario of the results');
        await page.screenshot({ path: path.join(shots, 'stale.png') });
        await editToml(page, good);
        await nextRun(page, n);
        assert.equal(await page.evaluate(() => document.body.dataset.stale), '0');
        assert.equal(await page.locator('#error').isHidden(), true);
        await page.close();
    });

    // Every built-in scenario has sliders for its controller; they change the file and the run.
    test('every scenario\'s controller is tunable', async () => {
        const cases = [
            ['pid2dof', 'setpoint_weight_p', 800, (s) => s.controller.setpoint_weight_p],
            ['valve', 'dead_band', 700, (s) => s.controller.dead_band],
            ['tank', 'out_middle', 600, (s) => s.controller.out_middle],
            ['coldroom', 'min_off_time', 600, (s) => s.controller.min_off_time],
            ['extruder', 'cool_gain', 600, (s) => s.controller.cool_gain],
            ['leadlag', 'lead_time', 600, (s) => s.controller.lead_time],
            ['drive', 'notch_frequency', 400, (s) => s.controller.notch_frequency],
        ];
        for (const [scenario, key, position, fromSummary] of cases) {
            const { page, problems } = await open({ scenario });
            const before = fromSummary(await summaryOf(page));
            const n = await runs(page);
            await page.locator(`#field-controller-${key.replaceAll('_', '-')}-slider`).fill(String(position));
            await nextRun(page, n);
            const shown = Number(await page.locator(`#field-controller-${key.replaceAll('_', '-')}`).inputValue());
            assert.notEqual(shown, before, scenario);
            assert.match(await tomlOf(page), new RegExp(`\\n${key} = ${shown}`), scenario);
            assert.equal(fromSummary(await summaryOf(page)), shown, scenario);
            if (scenario === 'pid2dof') {
                // ZelvoPID's run overlaid on ZelvoPID2DOF's, in the same plot.
                const legend = await page.locator('#plot .u-legend').textContent();
                assert.match(legend, /actual value \(ZelvoPID2DOF\)/);
                assert.match(legend, /actual value \(ZelvoPID\)/);
            }
            if (scenario === 'drive') {
                // The run without the notch drawn beside the one with it.
                const legend = await page.locator('#plot .u-legend').textContent();
                assert.match(legend, /actual value \(with notch\)/);
                assert.match(legend, /actual value \(without notch\)/);
            }
            if (scenario === 'leadlag') {
                // It opens on the lead-lag run, drawn beside the static feed-forward.
                const legend = await page.locator('#plot .u-legend').textContent();
                assert.match(legend, /actual value \(lead-lag\)/);
                assert.match(legend, /actual value \(static feed-forward\)/);
            }
            if (scenario === 'tank') {
                // The level controller's output is a pump demand in %, not the plant's l/s.
                assert.equal(await page.evaluate(() => window.workbench.state.plots[0].axes[2].label),
                             'output (%)');
            }
            await page.screenshot({ path: path.join(shots, `tuned-${scenario}.png`), fullPage: true });
            assert.deepEqual(problems, []);
            await page.close();
        }
    });

    // The furnace's program: the holdback band and the segments have sliders that edit the file;
    // a wider band holds the program back for less time. The drive's resonance has its own.
    test('the set-point program and the resonance are tunable', async () => {
        const { page, problems } = await open({ scenario: 'furnace' });
        const heldBefore = (await summaryOf(page)).loops[0].holdback_time;
        for (const id of ['setpoint-segment-0-target', 'setpoint-segment-0-ramp-rate',
                          'setpoint-segment-0-soak-time', 'setpoint-segment-2-ramp-time']) {
            assert.equal(await page.locator(`#field-${id}-slider`).count(), 1, id);
        }
        let n = await runs(page);
        await page.locator('#field-setpoint-holdback-band-slider').fill('900');
        await nextRun(page, n);
        const band = Number(await page.locator('#field-setpoint-holdback-band').inputValue());
        assert.ok(band > 10, String(band));
        assert.match(await tomlOf(page), new RegExp(`\nholdback_band = ${band}`));
        assert.ok((await summaryOf(page)).loops[0].holdback_time < heldBefore);
        await page.close();

        const drive = await open({ scenario: 'drive' });
        assert.ok(await drive.page.locator('#scenario option[value="leadlag"]').count() === 1);
        n = await runs(drive.page);
        await drive.page.locator('#field-plant-element-2-damping-slider').fill('800');
        await nextRun(drive.page, n);
        const damping = Number(await drive.page.locator('#field-plant-element-2-damping').inputValue());
        assert.ok(damping > 0.05, String(damping));
        assert.match(await tomlOf(drive.page), new RegExp(`\ndamping = ${damping}`));
        assert.deepEqual(problems, []);
        assert.deepEqual(drive.problems, []);
        await drive.page.close();
    });

    test('the zoom is kept when the scenario is simulated again; a legend names only what is drawn', async () => {
        const { page } = await open();
        assert.doesNotMatch(await page.locator('#plot .u-legend').textContent(), /previous/);
        // Zoomed as a drag does, once the plot takes the user's scales.
        await page.waitForFunction(() => window.workbench.state.plots[0]?.zelvoArmed);
        await page.evaluate(() => window.workbench.state.plots[0].setScale('x', { min: 500, max: 900 }));
        await page.waitForFunction(() => window.workbench.state.zoom !== null);
        let n = await runs(page);
        await page.locator('#field-controller-gain-slider').fill('520');
        await nextRun(page, n);
        n = await runs(page);
        await page.locator('#field-controller-gain-slider').fill('540');
        await nextRun(page, n);
        const scale = await page.evaluate(() => window.workbench.state.plots[0].scales.x);
        assert.deepEqual([scale.min, scale.max], [500, 900]);
        assert.match(await page.locator('#plot .u-legend').textContent(), /previous setting/);
        await page.close();
    });

    test('the zones show zone 0 as zelvo-sim names it and the outputs on in their own panel', async () => {
        const { page } = await open({ scenario: 'zones' });
        assert.equal(await page.locator('#plot .uplot').count(), 2);
        assert.match(await page.locator('#plot-note').textContent(), /^zone 0/);
        // The count panel holds the most on in each PWM period: constant within a period.
        const counts = await page.evaluate(() => window.workbench.plotted[4]);
        const summary = await summaryOf(page);
        const perPeriod = Math.round(summary.actuator.period / summary.scenario.cycle_time);
        for (let r = 0; r + perPeriod <= counts.length; r += perPeriod) {
            assert.equal(new Set(counts.slice(r, r + perPeriod)).size, 1);
        }
        assert.equal(Math.max(...counts.filter((c) => c !== null)), summary.zones.schedule.peak_concurrent);
        await page.close();
    });

    // Not a timed test: the figure for the README, written beside the screenshots.
    test('re-simulation time of the heater scenario', async (t) => {
        const { page } = await open();
        const times = await page.evaluate(async () => {
            const out = [];
            for (let i = 0; i < 15; i++) {
                await window.workbench.simulate();
                out.push(window.workbench.lastRunMs);
            }
            return out;
        });
        times.sort((a, b) => a - b);
        // Side by side: the native tool's own time for the same simulation, in the same minute.
        const native = [];
        for (let i = 0; i < 15; i++) {
            native.push(nativeHeater().summary.performance.wall_seconds * 1000);
        }
        native.sort((a, b) => a - b);
        const line = `heater, both experiments and both loops: median ${times[7].toFixed(1)} ms, ` +
                     `best ${times[0].toFixed(1)} ms of 15 re-simulations in headless Chromium ` +
                     '(engine on its own thread, the trace handed to the page); native zelvo-sim ' +
                     `median ${native[7].toFixed(1)} ms, best ${native[0].toFixed(1)} ms; ratio of ` +
                     `the medians ${(times[7] / native[7]).toFixed(2)}`;
        fs.writeFileSync(path.join(shots, 'timing.txt'), line + '\n');
        t.diagnostic(line);
        assert.ok(times[0] > 0);
        await page.close();
    });
});
