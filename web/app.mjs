// SPDX-License-Identifier: Apache-2.0
// The workbench page: a scenario's TOML text is the one state; every field, button and edit
// changes that text through the module and simulates it again with zelvo-sim's engine.
import uPlot from './vendor/uplot/uPlot.esm.js';
import { Zelvo } from './zelvo.mjs';

const $ = (id) => document.getElementById(id);

const state = {
    zelvo: null,
    builtins: [],
    name: '',
    text: '',
    current: null, // { out, series, ms } of the last run that simulated
    previous: null, // the same for the run before it, of the same scenario
    phase: '',
    plot: null,
    runs: 0,
};

// ---- numbers as a person reads them ----

function sig(value, digits = 3) {
    if (value === null || value === undefined || Number.isNaN(value)) {
        return '–';
    }
    if (value === 0) {
        return '0';
    }
    const magnitude = Math.abs(value);
    if (magnitude >= 1e7 || magnitude < 1e-4) {
        return value.toPrecision(digits);
    }
    const decimals = Math.max(0, digits - (Math.floor(Math.log10(magnitude)) + 1));
    return String(Number(value.toFixed(decimals)));
}

function tomlNumber(value) {
    return String(Number(value));
}

function tomlArray(words) {
    return '[' + words.map((w) => JSON.stringify(w)).join(', ') + ']';
}

function element(tag, attributes = {}, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attributes)) {
        if (k === 'class') {
            e.className = v;
        } else if (k.startsWith('on')) {
            e.addEventListener(k.slice(2), v);
        } else if (v !== undefined && v !== null) {
            e.setAttribute(k, v);
        }
    }
    for (const c of children) {
        e.append(c instanceof Node ? c : document.createTextNode(String(c)));
    }
    return e;
}

// ---- running ----

// The line shows at the top and again above the scenario file, where an edit is made.
function showError(line) {
    for (const id of ['error', 'editor-error']) {
        $(id).textContent = line;
        $(id).hidden = false;
    }
}

function hideError() {
    for (const id of ['error', 'editor-error']) {
        $(id).hidden = true;
        $(id).textContent = '';
    }
}

// What a phase's plot shows: the loop's signals, or for the zones the first zone under both
// switchings and the number of outputs on at once.
const kLoopSeries = ['set_value', 'process_value', 'manipulated'];
const kZonesSeries = ['zone0.set_value', 'zone0.schedule.process_value',
    'zone0.independent.process_value', 'schedule.on_count', 'independent.on_count'];

function seriesNames(phase) {
    return phase.columns.includes('schedule.on_count') ? kZonesSeries : kLoopSeries;
}

function simulate({ rebuildFields = false } = {}) {
    const started = performance.now();
    const out = state.zelvo.run(state.text, state.name + '.toml');
    const ms = performance.now() - started;
    if (out.error) {
        showError(out.error);
        return false;
    }
    hideError();
    const series = {};
    out.phases.forEach((phase, index) => {
        series[phase.name] = state.zelvo.phaseSeries(index, phase, seriesNames(phase));
    });
    if (state.current) {
        state.previous = state.current;
    }
    state.current = { out, series, ms };
    state.runs += 1;
    render(rebuildFields);
    window.workbench.lastRunMs = ms;
    document.body.dataset.runs = String(state.runs);
    return true;
}

// Sets values of the text (path, TOML value) and simulates; the first refusal is shown.
function applyChanges(changes, options = {}) {
    let text = state.text;
    for (const [path, value] of changes) {
        const r = state.zelvo.set(text, state.name + '.toml', path, value);
        if (r.error) {
            showError(r.error);
            return false;
        }
        text = r.text;
    }
    state.text = text;
    $('toml').value = text;
    return simulate(options);
}

function loadScenario(name) {
    const builtin = state.builtins.find((b) => b.name === name);
    state.name = name;
    state.text = builtin.text;
    state.current = null;
    state.previous = null;
    state.phase = '';
    $('toml').value = state.text;
    $('description').textContent = builtin.description;
    simulate({ rebuildFields: true });
}

// ---- fields ----

const kControllerFields = [
    { key: 'gain', label: 'Gain', unit: '' },
    { key: 'integration_time', label: 'Ti', unit: 's' },
    { key: 'derivative_time', label: 'Td', unit: 's' },
    { key: 'filter_time', label: 'Tf', unit: 's' },
];

const kElementLabels = {
    gain: 'gain',
    time_constant: 'T',
    time_constant1: 'T1',
    time_constant2: 'T2',
    delay_time: 'dead time',
};

// The controller's parameters: the manual set, or (until there is one) the first result of an
// experiment as the starting point.
function controllerValues(out) {
    const c = out.controller;
    if (c.manual) {
        return { values: c.manual, from: null };
    }
    const tuned = out.summary.tuning.find((t) => t.ok);
    if (tuned) {
        const p = tuned.parameters;
        return {
            values: {
                gain: p.gain,
                integration_time: p.integration_time,
                derivative_time: p.derivative_time,
                filter_time: p.filter_time,
            },
            from: tuned.method,
        };
    }
    return { values: { gain: 1, integration_time: 0, derivative_time: 0, filter_time: 0 }, from: '' };
}

// Slider positions 0..1000 span a tenth to ten times the value the field started with.
function sliderRef(key, value, values) {
    if (value > 0) {
        return value;
    }
    if (key === 'derivative_time') {
        return values.integration_time > 0 ? values.integration_time / 4 : 10;
    }
    if (key === 'filter_time') {
        return values.derivative_time > 0 ? values.derivative_time / 10 : 1;
    }
    return 1;
}

function toSlider(value, ref) {
    if (!(value > 0)) {
        return 0;
    }
    const pos = 500 + 500 * Math.log10(value / ref);
    return Math.min(1000, Math.max(1, Math.round(pos)));
}

function fromSlider(pos, ref) {
    if (pos <= 0) {
        return 0;
    }
    return Number(sig(ref * Math.pow(10, (pos - 500) / 500), 3));
}

function addField(container, field, onChange) {
    const id = 'field-' + field.path.replace(/[^a-z0-9]+/gi, '-');
    const ref = sliderRef(field.key, field.value, field.values || {});
    const slider = element('input', {
        type: 'range', min: 0, max: 1000, step: 1, id: id + '-slider', 'data-path': field.path,
        'aria-label': field.label,
    });
    slider.value = String(toSlider(field.value, ref));
    const number = element('input', {
        type: 'number', id, step: 'any', min: 0, 'data-path': field.path,
    });
    number.value = String(field.value);
    slider.addEventListener('input', () => {
        const value = fromSlider(Number(slider.value), ref);
        number.value = String(value);
        onChange(field, tomlNumber(value));
    });
    number.addEventListener('change', () => {
        const typed = number.value.trim();
        const value = Number(typed);
        if (typed !== '' && Number.isFinite(value)) {
            slider.value = String(toSlider(value, ref));
            onChange(field, tomlNumber(value));
        } else {
            onChange(field, typed === '' ? '""' : typed);
        }
    });
    container.append(
        element('label', { for: id }, field.label + (field.unit ? ' (' + field.unit + ')' : '')),
        slider, number);
}

// Coalesces the changes of a slider drag into one simulation per frame.
let pending = null;
function queueChanges(changes) {
    const first = pending === null;
    pending = changes;
    if (first) {
        requestAnimationFrame(() => {
            const c = pending;
            pending = null;
            applyChanges(c);
        });
    }
}

function buildFields(out) {
    const controller = $('controller-fields');
    controller.replaceChildren();
    if (out.controller.type === 'pid') {
        const { values, from } = controllerValues(out);
        for (const f of kControllerFields) {
            addField(controller, {
                path: 'controller.' + f.key, key: f.key, label: f.label, unit: f.unit,
                value: values[f.key], values,
            }, (field, value) => {
                const changes = [];
                if (!state.current.out.controller.manual) {
                    // The first change makes a manual parameter set, run beside the tuned ones.
                    for (const g of kControllerFields) {
                        if (g.key !== field.key) {
                            changes.push(['controller.' + g.key, tomlNumber(values[g.key])]);
                        }
                    }
                    const runs = state.current.out.controller.runs;
                    if (!runs.includes('manual')) {
                        changes.push(['controller.runs', tomlArray([...runs, 'manual'])]);
                    }
                }
                changes.push([field.path, value]);
                document.getElementById('controller-hint')?.remove();
                state.phase = 'loop:manual'; // the run these fields drive
                queueChanges(changes);
            });
        }
        if (from !== null) {
            controller.append(element('p', { class: 'hint', id: 'controller-hint' },
                from ? 'Shown: the ' + from + ' experiment\u2019s result. A change adds a ' +
                       'manual run with these parameters.'
                     : 'A change adds a manual run with these parameters.'));
        }
    } else {
        controller.append(element('p', { class: 'hint' },
            out.controller.type === 'level'
                ? 'A level controller: edit its bands in the scenario file below.'
                : 'Edit this controller\u2019s parameters in the scenario file below.'));
    }

    const plant = $('plant-fields');
    plant.replaceChildren();
    out.plant_elements.forEach((e, i) => {
        plant.append(element('div', { class: 'group' }, `${i + 1}: ${e.type}`));
        for (const [key, value] of Object.entries(e.values)) {
            addField(plant, {
                path: `plant.element[${i}].${key}`, key, label: kElementLabels[key] || key,
                unit: key === 'gain' ? '' : 's', value,
            }, (field, v) => queueChanges([[field.path, v]]));
        }
    });
}

// ---- results ----

function phaseLabel(name, summary) {
    const tuning = summary.tuning.find((t) => t.phase === name);
    if (tuning) {
        return 'experiment: ' + (tuning.method === 'step' ? 'step response' : 'relay');
    }
    return name.replace(/^loop:/, 'loop: ');
}

function fillPhases(out) {
    const select = $('phase');
    const names = out.phases.map((p) => p.name);
    if (!names.includes(state.phase)) {
        const loops = names.filter((n) => n.startsWith('loop:'));
        state.phase = loops.includes('loop:manual') ? 'loop:manual' : loops[0] || names[0] || '';
    }
    select.replaceChildren(...names.map((n) =>
        element('option', { value: n, selected: n === state.phase ? '' : null },
                phaseLabel(n, out.summary))));
}

function alignTo(series, length) {
    if (!series) {
        return new Array(length).fill(null);
    }
    if (series.length === length) {
        return series;
    }
    const out = series.slice(0, length);
    while (out.length < length) {
        out.push(null);
    }
    return out;
}

function drawPlot() {
    const container = $('plot');
    const now = state.current.series[state.phase];
    if (state.plot) {
        state.plot.destroy();
        state.plot = null;
    }
    if (!now) {
        return;
    }
    const unit = state.current.out.summary.scenario.unit;
    const inputUnit = state.current.out.summary.scenario.input_unit;
    const before = state.previous ? state.previous.series[state.phase] : null;
    const rows = now.time.length;
    const c = now.columns;
    const zones = 'schedule.on_count' in c;
    const data = zones
        ? [now.time, alignTo(c['zone0.set_value'], rows), alignTo(c['zone0.schedule.process_value'], rows),
            alignTo(c['zone0.independent.process_value'], rows), alignTo(c['schedule.on_count'], rows),
            alignTo(c['independent.on_count'], rows)]
        : [now.time, alignTo(c.set_value, rows), alignTo(c.process_value, rows),
            alignTo(c.manipulated, rows), alignTo(before && before.columns.process_value, rows),
            alignTo(before && before.columns.manipulated, rows)];
    window.workbench.plotted = data;
    $('plot-note').textContent = zones ? 'zone 1; dashed: independent PWM blocks'
                                       : 'dashed: the previous setting';
    const series = zones
        ? [{ label: 'time (s)' },
            { label: 'set value, zone 1', stroke: '#7d8590', width: 1, scale: 'y' },
            { label: 'actual value (schedule)', stroke: '#d1242f', width: 1.5, scale: 'y' },
            { label: 'actual value (independent)', stroke: '#f0a0a6', width: 1, dash: [6, 4], scale: 'y' },
            { label: 'outputs on (schedule)', stroke: '#1f6feb', width: 1, scale: 'mv' },
            { label: 'outputs on (independent)', stroke: '#9cc2f7', width: 1, dash: [6, 4], scale: 'mv' }]
        : [{ label: 'time (s)' },
            { label: 'set value', stroke: '#7d8590', width: 1, scale: 'y' },
            { label: 'actual value', stroke: '#d1242f', width: 1.5, scale: 'y' },
            { label: 'manipulated variable', stroke: '#1f6feb', width: 1, scale: 'mv' },
            { label: 'actual value before', stroke: '#f0a0a6', width: 1, dash: [6, 4], scale: 'y' },
            { label: 'manipulated before', stroke: '#9cc2f7', width: 1, dash: [6, 4], scale: 'mv' }];
    const opts = {
        width: Math.max(400, container.clientWidth),
        height: 330,
        scales: { x: { time: false }, mv: {} },
        axes: [
            { label: 's' },
            { label: unit, scale: 'y' },
            { label: zones ? 'outputs on' : inputUnit, scale: 'mv', side: 1, grid: { show: false } },
        ],
        series,
        cursor: { drag: { x: true, y: false } },
    };
    state.plot = new uPlot(opts, data, container);
}

// The loop figures of zelvo-sim's summary: key, heading, how to show a value.
function figureColumns(summary) {
    const unit = summary.scenario.unit;
    const band = sig(summary.scenario.settling_band * 100, 2);
    const seconds = (v, none) => (v === null ? none : sig(v) + ' s');
    const columns = [
        { key: 'rise_time', head: 'rise 10–90 %', show: (v) => seconds(v, '–'), get: (l) => l.rise_time },
        { key: 'overshoot_percent', head: 'overshoot', show: (v) => sig(v) + ' %', get: (l) => l.overshoot_percent },
        { key: 'settling_time', head: `settling (${band} %)`, show: (v) => seconds(v, 'not settled'), get: (l) => l.settling_time },
        { key: 'iae', head: 'IAE', show: (v) => sig(v) + ` ${unit}·s`, get: (l) => l.iae },
    ];
    const loops = summary.loops.filter((l) => l.ran);
    if (loops.some((l) => l.disturbances.length > 0)) {
        columns.push(
            { key: 'peak_deviation', head: 'load: peak', show: (v) => sig(v) + ` ${unit}`,
              get: (l) => (l.disturbances[0] ? l.disturbances[0].peak_deviation : undefined) },
            { key: 'recovery_time', head: 'recovery', show: (v) => seconds(v, 'not recovered'),
              get: (l) => (l.disturbances[0] ? l.disturbances[0].recovery_time : undefined) });
    }
    // The loop's margins, where the engine could compute them.
    if (loops.some((l) => l.margins && l.margins.computed)) {
        const margin = (key) => (l) => (l.margins && l.margins.computed ? l.margins[key] : null);
        columns.push(
            { key: 'margins.gain_margin', head: 'gain margin', show: (v) => (v === null ? '–' : sig(v)),
              get: margin('gain_margin') },
            { key: 'margins.phase_margin_degrees', head: 'phase margin',
              show: (v) => (v === null ? '–' : sig(v) + '°'), get: margin('phase_margin_degrees') });
    }
    return columns;
}

// The figures for which smaller is better (times, overshoot, error, the load's peak); a change
// of them is marked. Other figures (margins, say) are shown without a mark.
const kSmallerIsBetter = new Set(['rise_time', 'overshoot_percent', 'settling_time', 'iae',
    'peak_deviation', 'recovery_time']);

function trend(key, now, before) {
    if (!kSmallerIsBetter.has(key) || typeof now !== 'number' || typeof before !== 'number' ||
        now === before) {
        return '';
    }
    return Math.abs(now) < Math.abs(before) ? 'better' : 'worse';
}

function parametersText(p) {
    return `Gain ${sig(p.gain)}, Ti ${sig(p.integration_time)}, Td ${sig(p.derivative_time)}, ` +
           `Tf ${sig(p.filter_time)} s`;
}

// The zones' figures: each switching, with the previous setting below.
function fillZoneFigures(summary, previous) {
    const unit = summary.scenario.unit;
    const seconds = (v) => (v === null ? 'not settled' : sig(v) + ' s');
    const columns = [
        { key: 'peak_concurrent', head: 'peak on', show: (v) => String(v) },
        { key: 'peak_concurrent_hold', head: 'peak on holding', show: (v) => String(v) },
        { key: 'mean_concurrent_hold', head: 'mean on holding', show: (v) => sig(v) },
        { key: 'worst_overshoot_percent', head: 'worst overshoot', show: (v) => sig(v) + ' %' },
        { key: 'worst_settling_time', head: 'worst settling', show: seconds },
        { key: 'mean_iae', head: 'mean IAE', show: (v) => sig(v) + ` ${unit}·s` },
    ];
    const head = element('tr', {}, element('th', {}, 'switching'),
        ...columns.map((c) => element('th', {}, c.head)));
    const rows = [['schedule', 'ZelvoPWMSchedule'], ['independent', 'independent ZelvoPWM']].map(([key, name]) => {
        const now = summary.zones[key];
        const before = previous && previous.zones ? previous.zones[key] : null;
        return element('tr', { 'data-loop': key }, element('td', {}, name), ...columns.map((c) => {
            const td = element('td', { 'data-loop': key, 'data-key': c.key,
                'data-value': JSON.stringify(now[c.key]) }, c.show(now[c.key]));
            if (before) {
                td.append(element('span', { class: 'was' }, c.show(before[c.key])));
            }
            return td;
        }));
    });
    $('figures').replaceChildren(head, ...rows);
}

function fillFigures(summary, previous) {
    if (summary.zones) {
        fillZoneFigures(summary, previous);
        return;
    }
    const table = $('figures');
    const columns = figureColumns(summary);
    const head = element('tr', {}, element('th', {}, 'run'),
        ...columns.map((c) => element('th', {}, c.head)));
    const rows = summary.loops.map((loop) => {
        if (!loop.ran) {
            return element('tr', { 'data-loop': loop.name }, element('td', {}, loop.name),
                element('td', { class: 'text failed', colspan: columns.length }, 'not run: ' + loop.skipped));
        }
        const before = previous ? previous.loops.find((l) => l.name === loop.name && l.ran) : null;
        const cells = columns.map((c) => {
            const value = c.get(loop);
            const shown = element('span', {}, value === undefined ? '–' : c.show(value));
            const td = element('td', {
                'data-loop': loop.name, 'data-key': c.key,
                'data-value': value === undefined ? null : JSON.stringify(value),
            }, shown);
            if (before) {
                const was = c.get(before);
                const t = trend(c.key, value, was);
                if (t) {
                    shown.className = t;
                }
                td.append(element('span', { class: 'was' }, was === undefined ? '–' : c.show(was)));
            }
            return td;
        });
        // The run's parameters under its name.
        const name = element('td', {}, loop.name);
        if (loop.parameters) {
            name.append(element('span', { class: 'was' }, parametersText(loop.parameters)));
        }
        return element('tr', { 'data-loop': loop.name }, name, ...cells);
    });
    // What the engine warns of in a run (an oscillation that does not die away, say).
    const warnings = summary.loops.flatMap((l) => (l.warnings || []).map((w) => `${l.name}: ${w}`));
    if (warnings.length > 0) {
        rows.push(element('tr', {}, element('td', { class: 'text failed', colspan: columns.length + 1 },
            warnings.join('; '))));
    }
    table.replaceChildren(head, ...rows);
}

function statusText(entry) {
    return entry.status ? `${entry.status}: ${entry.status_meaning}` : entry.status_hex;
}

function fillExperiments(summary) {
    const table = $('experiments');
    if (summary.tuning.length === 0) {
        table.replaceChildren(element('tr', {}, element('td', {}, 'This scenario runs no experiment.')));
        return;
    }
    const unit = summary.scenario.unit;
    const inputUnit = summary.scenario.input_unit;
    const head = element('tr', {}, ...['method', 'result', 'quality', 'Gain', 'Ti', 'Td', 'Tf', 'took',
        'found', ''].map((h, i) => element('th', { class: i === 0 || i === 8 ? 'text' : null }, h)));
    const rows = summary.tuning.map((t) => {
        const name = t.method === 'step' ? 'step response' : 'relay';
        if (!t.ok) {
            return element('tr', { 'data-method': t.method }, element('td', {}, name),
                element('td', { class: 'failed' }, 'FAILED'),
                element('td', { class: 'text failed', colspan: 8 },
                        t.status_id !== 0 ? statusText(t) + (t.problem ? `; ${t.problem}` : '') : t.problem));
        }
        const p = t.parameters;
        const found = t.method === 'step'
            ? `process gain ${sig(t.process_gain)} ${unit}/${inputUnit}, sum time constant ${sig(t.sum_time_constant)} s`
            : `Ku ${sig(t.ultimate_gain)}, Tu ${sig(t.ultimate_period)} s, ${t.attempts} measurement${t.attempts === 1 ? '' : 's'}`;
        const apply = element('button', {
            type: 'button', 'data-apply': t.method,
            onclick: () => {
                const changes = kControllerFields.map((f) => ['controller.' + f.key, tomlNumber(p[f.key])]);
                const runs = state.current.out.controller.runs;
                if (!runs.includes('manual')) {
                    changes.push(['controller.runs', tomlArray([...runs, 'manual'])]);
                }
                state.phase = 'loop:manual';
                applyChanges(changes, { rebuildFields: true });
            },
        }, 'Apply');
        return element('tr', { 'data-method': t.method }, element('td', {}, name), element('td', {}, 'ok'),
            element('td', {}, sig(t.quality) + ' %'), element('td', {}, sig(p.gain)),
            element('td', {}, sig(p.integration_time) + ' s'), element('td', {}, sig(p.derivative_time) + ' s'),
            element('td', {}, sig(p.filter_time) + ' s'), element('td', {}, sig(t.duration) + ' s'),
            element('td', { class: 'text' }, found), element('td', {}, apply));
    });
    table.replaceChildren(head, ...rows);
}

function fillStatusEvents(summary) {
    const table = $('status-events');
    const events = summary.status_events;
    if (events.length === 0 && summary.heap_blocks_left === 0) {
        table.replaceChildren(element('tr', {}, element('td', {},
            'No block reported an error, warning or information code.')));
        return;
    }
    const head = element('tr', {}, ...['phase', 'block', 'at', 'severity', 'status', 'meaning', 'calls']
        .map((h) => element('th', { class: 'text' }, h)));
    const rows = events.map((e) => element('tr', { class: e.severity === 'error' ? 'failed' : null },
        element('td', {}, e.phase), element('td', { class: 'text' }, e.block),
        element('td', { class: 'text' }, sig(e.time) + ' s'), element('td', { class: 'text' }, e.severity),
        element('td', { class: 'text' }, e.status ? `${e.status} (${e.status_hex})` : e.status_hex),
        element('td', { class: 'text' }, e.status_meaning || 'unknown code'),
        element('td', { class: 'text' }, String(e.calls))));
    if (summary.status_events_dropped > 0) {
        rows.push(element('tr', {}, element('td', { colspan: 7 },
            `… ${summary.status_events_dropped} more in summary.json`)));
    }
    if (summary.heap_blocks_left > 0) {
        rows.push(element('tr', { class: 'failed' }, element('td', { colspan: 7 },
            `${summary.heap_blocks_left} heap blocks still held after every block was switched off`)));
    }
    table.replaceChildren(head, ...rows);
}

function fillStatusTable() {
    const head = element('tr', {}, ...['severity', 'code', 'name', 'meaning']
        .map((h) => element('th', { class: 'text' }, h)));
    const rows = state.zelvo.statusTable().map((s) => element('tr', {},
        element('td', { class: 'text' }, s.severity), element('td', { class: 'text' }, s.hex),
        element('td', { class: 'text' }, s.name), element('td', { class: 'text' }, s.meaning)));
    $('status-table').replaceChildren(head, ...rows);
}

function render(rebuildFields) {
    const { out, ms } = state.current;
    const summary = out.summary;
    const engineMs = summary.performance.wall_seconds * 1000;
    $('timing').textContent = `re-simulated in ${ms.toFixed(1)} ms (${sig(summary.performance.simulated_seconds, 4)} s ` +
        `of plant time; engine ${engineMs.toFixed(1)} ms)`;
    if (rebuildFields) {
        buildFields(out);
    }
    fillPhases(out);
    drawPlot();
    fillFigures(summary, state.previous ? state.previous.out.summary : null);
    fillExperiments(summary);
    fillStatusEvents(summary);
}

// ---- downloads ----

function download(name, type, text) {
    const url = URL.createObjectURL(new Blob([text], { type }));
    const a = element('a', { href: url, download: name });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// ---- start ----

async function start() {
    state.zelvo = await Zelvo.load(window.createZelvo);
    state.builtins = state.zelvo.builtins();
    const select = $('scenario');
    select.replaceChildren(...state.builtins.map((b) =>
        element('option', { value: b.name }, b.name)));
    select.addEventListener('change', () => loadScenario(select.value));
    $('phase').addEventListener('change', () => {
        state.phase = $('phase').value;
        drawPlot();
    });
    let editing = null;
    $('toml').addEventListener('input', () => {
        clearTimeout(editing);
        editing = setTimeout(() => {
            state.text = $('toml').value;
            simulate({ rebuildFields: true });
        }, 350);
    });
    $('download-toml').addEventListener('click', () =>
        download(state.name + '.toml', 'application/toml', state.text));
    $('download-csv').addEventListener('click', () =>
        download('trace.csv', 'text/csv', state.zelvo.traceCsv()));
    $('download-json').addEventListener('click', () =>
        download('summary.json', 'application/json',
                 JSON.stringify(state.current ? state.current.out.summary : {}, null, 2) + '\n'));
    window.addEventListener('resize', () => state.current && drawPlot());
    fillStatusTable();
    const initial = new URLSearchParams(location.search).get('scenario');
    const name = state.builtins.some((b) => b.name === initial) ? initial : 'heater';
    select.value = name;
    loadScenario(name);
    document.body.dataset.ready = '1';
}

window.workbench = { state, lastRunMs: null, plotted: null, simulate };
start().catch((e) => {
    showError('The workbench could not start: ' + e);
    throw e;
});
