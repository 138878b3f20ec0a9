// SPDX-License-Identifier: Apache-2.0
// The workbench page: a scenario's TOML text is the one state; every field, button and edit
// changes that text through the module and simulates it again with zelvo-sim's engine, which
// runs on its own thread (worker.js) so that the page never freezes.
import uPlot from './vendor/uplot/uPlot.esm.js';
import { createEditor } from './vendor/editor.js';
import { Engine } from './engine.mjs';

const $ = (id) => document.getElementById(id);

const state = {
    engine: null,
    editor: null,
    builtins: [],
    name: '',
    text: '',
    current: null, // { out, series, ms, text } of the last run that simulated
    previous: null, // the same for the run before it, of the same scenario
    stale: false, // the text has changed since `current` and does not simulate
    phase: '',
    plots: [],
    zoom: null, // [min, max] of the time axis that the user zoomed to; null: the whole run
    runs: 0,
    wanted: null, // the text to simulate next ({ text, rebuildFields })
    running: false,
};

// A run taking longer than this shows its progress and a cancel button.
const kShowProgressAfterMs = 250;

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

// ---- messages ----

// The line shows at the top and again above the scenario file, where an edit is made.
function showError(line) {
    for (const id of ['error', 'editor-error']) {
        $(id).textContent = line;
        $(id).hidden = false;
    }
    // zelvo-sim's lines name the file's line: "heater.toml:35:1: ..."; the editor goes there.
    const at = /\.toml:(\d+):\d+:/.exec(line);
    if (at && state.editor) {
        state.editor.revealLine(Number(at[1]));
    }
}

function hideError() {
    for (const id of ['error', 'editor-error']) {
        $(id).hidden = true;
        $(id).textContent = '';
    }
}

function showNotice(text) {
    $('notice').textContent = text;
    $('notice').hidden = !text;
}

// The results on show no longer belong to the scenario file (it does not simulate, or its run
// was cancelled): they are greyed, say so, and the downloads give the file they came from.
function setStale(stale, why = '') {
    state.stale = stale;
    document.body.dataset.stale = stale ? '1' : '0';
    $('results').classList.toggle('stale', stale);
    $('stale-note').hidden = !stale;
    $('stale-note').textContent = stale
        ? `${why} The results below are those of the last scenario that ran; the downloads ` +
          'give that scenario with its trace and summary.'
        : '';
    $('download-toml').textContent = stale ? 'Scenario of these results (.toml)' : 'Scenario (.toml)';
}

// ---- running ----

// What each phase's plot needs from the trace (the worker takes these columns out).
function isZones(phase) {
    return phase.columns.includes('schedule.on_count');
}

function bytesText(bytes) {
    return bytes >= 1e9 ? `${sig(bytes / 1e9, 3)} GB` : `${sig(bytes / 1e6, 3)} MB`;
}

let progressTimer = null;

function showProgress(share) {
    $('progress-bar').value = share;
    $('progress-text').textContent = `${Math.floor(share * 100)} %`;
}

function beginBusy() {
    clearTimeout(progressTimer);
    showProgress(0);
    progressTimer = setTimeout(() => {
        $('progress').hidden = false;
    }, kShowProgressAfterMs);
    document.body.dataset.busy = '1';
}

function endBusy() {
    clearTimeout(progressTimer);
    $('progress').hidden = true;
    document.body.dataset.busy = '0';
}

// Simulates the newest wanted text; changes made during a run are simulated after it, the
// last one only.
async function runWanted() {
    if (state.running) {
        return;
    }
    state.running = true;
    try {
        while (state.wanted) {
            const { text, rebuildFields } = state.wanted;
            state.wanted = null;
            await simulateText(text, rebuildFields);
        }
    } finally {
        state.running = false;
    }
}

function simulate({ rebuildFields = false } = {}) {
    state.wanted = { text: state.text, rebuildFields: rebuildFields || (state.wanted?.rebuildFields ?? false) };
    return runWanted();
}

function onPlan(plan) {
    if (plan.trace_every > 1) {
        showNotice(`This run's trace would need ${bytesText(plan.bytes)} with every cycle kept, ` +
                   `more than the page holds: it keeps every ${plan.trace_every}th cycle ` +
                   `(as zelvo-sim --trace-every ${plan.trace_every}). The figures are measured ` +
                   'on every cycle; zelvo-sim writes the full trace to a file.');
    } else {
        showNotice('');
    }
}

async function simulateText(text, rebuildFields) {
    const source = state.name + '.toml';
    beginBusy();
    const started = performance.now();
    let answer;
    try {
        answer = await state.engine.run(text, source, 0, { onProgress: showProgress, onPlan });
    } catch (error) {
        endBusy();
        if (error.cancelled) {
            setStale(true, 'The run was cancelled.');
            return false;
        }
        showError('The engine failed: ' + error.message);
        setStale(true, 'The engine failed.');
        return false;
    }
    endBusy();
    const ms = performance.now() - started;
    if (answer.error) {
        showError(answer.error);
        setStale(state.current !== null, 'The scenario file has an error.');
        return false;
    }
    hideError();
    setStale(false);
    if (state.current) {
        state.previous = state.current;
    }
    state.current = { out: answer.out, series: answer.series, ms, text };
    state.runs += 1;
    render(rebuildFields);
    window.workbench.lastRunMs = ms;
    document.body.dataset.runs = String(state.runs);
    return true;
}

// Sets values of the text (path, TOML value) and simulates; the first refusal is shown.
async function applyChanges(changes, options = {}) {
    let text = state.text;
    for (const [path, value] of changes) {
        const r = await state.engine.set(text, state.name + '.toml', path, value);
        if (r.error) {
            showError(r.error);
            return false;
        }
        text = r.text;
    }
    state.text = text;
    state.editor.setText(text);
    return simulate(options);
}

function loadScenario(name) {
    const builtin = state.builtins.find((b) => b.name === name);
    state.name = name;
    state.text = builtin.text;
    state.current = null;
    state.previous = null;
    state.phase = '';
    state.zoom = null;
    setStale(false);
    state.editor.setText(state.text);
    $('description').textContent = builtin.description;
    return simulate({ rebuildFields: true });
}

// ---- fields ----

// A slider either spans a tenth to ten times the value it started with (log), or a fixed
// range (linear: min, max).
const kPidFields = [
    { key: 'gain', label: 'Gain', unit: '', title: 'proportional gain (Gain)' },
    { key: 'integration_time', label: 'Ti', unit: 's', title: 'integration time (IntegrationTime); 0: no integral action' },
    { key: 'derivative_time', label: 'Td', unit: 's', title: 'derivative time (DerivativeTime); 0: no derivative action' },
    { key: 'filter_time', label: 'Tf', unit: 's', title: 'derivative filter time (FilterTime)' },
];

const kControllerFields = {
    pid2dof: [...kPidFields,
        { key: 'setpoint_weight_p', label: 'b', unit: '', linear: [0, 1],
          title: 'set-point weight b of the proportional part (SetpointWeightP)' },
        { key: 'setpoint_weight_d', label: 'c', unit: '', linear: [0, 1],
          title: 'set-point weight c of the derivative part (SetpointWeightD)' }],
    three_point_step: [
        { key: 'gain', label: 'Gain', unit: '% per unit', title: 'stroke per unit of the error (Gain)' },
        { key: 'integration_time', label: 'Ti', unit: 's', title: 'integration time (IntegrationTime)' },
        { key: 'min_pulse_width', label: 'min. pulse', unit: 's', title: 'shortest motor pulse (MinPulseWidth)' },
        { key: 'reversal_pause', label: 'reversal pause', unit: 's', title: 'pause before the motor turns the other way (ReversalPause)' },
        { key: 'dead_band', label: 'dead band', unit: 'unit', title: 'error within which the motor rests (DeadBand)' }],
    two_point: [
        { key: 'hysteresis', label: 'hysteresis', unit: 'unit', title: 'switching differential, symmetric about the set value (Hysteresis)' },
        { key: 'min_on_time', label: 'min. on', unit: 's', title: 'the output stays on at least this long (MinOnTime)' },
        { key: 'min_off_time', label: 'min. off', unit: 's', title: 'the output stays off at least this long (MinOffTime)' }],
    split_range: [...kPidFields,
        { key: 'dead_band', label: 'dead band', unit: '%', title: 'controller output around 0 in which neither side works (DeadBand)' },
        { key: 'heat_gain', label: 'heat gain', unit: '', title: 'Heat per % of controller output (HeatGain)' },
        { key: 'cool_gain', label: 'cool gain', unit: '', title: 'Cool per % of controller output (CoolGain)' }],
    level: [
        { key: 'out_upper', label: 'output above', unit: '%', linear: [0, 100], title: 'output above the band (out_upper)' },
        { key: 'out_middle', label: 'output in band', unit: '%', linear: [0, 100], title: 'output inside the band (out_middle)' },
        { key: 'out_lower', label: 'output below', unit: '%', linear: [0, 100], title: 'output below the band (out_lower)' },
        { key: 'upper_entry', label: 'upper entry', unit: 'unit', linear: [-20, 20], title: 'threshold above the set value where the upper band starts' },
        { key: 'upper_exit', label: 'upper exit', unit: 'unit', linear: [-20, 20], title: 'threshold where the upper band is left again' },
        { key: 'lower_exit', label: 'lower exit', unit: 'unit', linear: [-20, 20], title: 'threshold where the lower band is left again' },
        { key: 'lower_entry', label: 'lower entry', unit: 'unit', linear: [-20, 20], title: 'threshold below the set value where the lower band starts' }],
};

// The lead-lag on the measured load and the notch on the controller's output, with any
// controller type that has them.
const kFilterFields = [
    { key: 'lead_time', label: 'lead', unit: 's', title: 'lead time of the load\u2019s feed-forward (ZelvoLeadLag LeadTime)' },
    { key: 'lag_time', label: 'lag', unit: 's', title: 'lag time of the load\u2019s feed-forward (ZelvoLeadLag LagTime)' },
    { key: 'notch_frequency', label: 'notch', unit: 'Hz', title: 'notch frequency (ZelvoNotch Frequency), below half the sampling rate' },
    { key: 'notch_width', label: 'notch width', unit: 'Hz', title: 'bandwidth of the notch (ZelvoNotch Width)' },
    { key: 'notch_depth', label: 'notch depth', unit: '', linear: [0, 1], title: 'gain at the notch frequency (ZelvoNotch Depth): 0 a full notch, 1 none' },
];

// The set-point program: its holdback band and each segment's target, ramp and soak.
const kProgramFields = {
    holdback_band: { label: 'holdback band', unit: 'unit', title: 'the program waits while the actual value is farther than this from it (HoldbackBand)' },
    target: { label: 'target', unit: 'unit', title: 'the segment\u2019s target (Target)' },
    ramp_rate: { label: 'ramp rate', unit: 'unit/s', title: 'the ramp\u2019s rate (RampRate)' },
    ramp_time: { label: 'ramp time', unit: 's', title: 'the ramp\u2019s duration (RampTime)' },
    soak_time: { label: 'soak', unit: 's', title: 'time held at the target (SoakTime)' },
};

const kElementLabels = {
    gain: 'gain',
    time_constant: 'T',
    time_constant1: 'T1',
    time_constant2: 'T2',
    delay_time: 'dead time',
    frequency: 'f0',
    damping: 'damping',
};
const kElementUnits = { gain: '', damping: '', frequency: 'Hz' };

// The PID's parameters: the manual set, or (until there is one) the first result of an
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

function toSlider(value, field, ref) {
    if (field.linear) {
        const [lo, hi] = field.linear;
        return Math.min(1000, Math.max(0, Math.round(((value - lo) / (hi - lo)) * 1000)));
    }
    if (!(value > 0)) {
        return 0;
    }
    const pos = 500 + 500 * Math.log10(value / ref);
    return Math.min(1000, Math.max(1, Math.round(pos)));
}

function fromSlider(pos, field, ref) {
    if (field.linear) {
        const [lo, hi] = field.linear;
        return Number(sig(lo + ((hi - lo) * pos) / 1000, 3));
    }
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
        'aria-label': field.label, title: field.title,
    });
    slider.value = String(toSlider(field.value, field, ref));
    // The number as the file holds it, in full.
    const number = element('input', {
        type: 'number', id, step: 'any', 'data-path': field.path, title: field.title,
        min: field.linear ? null : 0,
    });
    number.value = String(field.value);
    slider.addEventListener('input', () => {
        const value = fromSlider(Number(slider.value), field, ref);
        number.value = String(value);
        onChange(field, tomlNumber(value));
    });
    number.addEventListener('change', () => {
        const typed = number.value.trim();
        const value = Number(typed);
        if (typed !== '' && Number.isFinite(value)) {
            slider.value = String(toSlider(value, field, ref));
            onChange(field, tomlNumber(value));
        } else {
            onChange(field, typed === '' ? '""' : typed);
        }
    });
    container.append(
        element('label', { for: id, title: field.title },
                field.label + (field.unit ? ' (' + field.unit + ')' : '')),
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

function buildPidFields(controller, out) {
    const { values, from } = controllerValues(out);
    for (const f of kPidFields) {
        addField(controller, {
            path: 'controller.' + f.key, key: f.key, label: f.label, unit: f.unit, title: f.title,
            value: values[f.key], values,
        }, (field, value) => {
            const changes = [];
            if (!state.current.out.controller.manual) {
                // The first change makes a manual parameter set, run beside the tuned ones.
                for (const g of kPidFields) {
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
            from ? 'Shown: the ' + (from === 'step' ? 'step response' : 'relay') +
                   ' experiment\u2019s result. A change adds a manual run with these parameters.'
                 : 'A change adds a manual run with these parameters.'));
    }
}

function buildFields(out) {
    const controller = $('controller-fields');
    controller.replaceChildren();
    const unit = out.summary.scenario.unit;
    const type = out.controller.type;
    if (type === 'pid') {
        buildPidFields(controller, out);
    } else {
        const values = out.controller.parameters || {};
        for (const f of kControllerFields[type] || []) {
            addField(controller, {
                ...f, path: 'controller.' + f.key, unit: f.unit.replace('unit', unit),
                value: values[f.key] ?? 0, values,
            }, (field, v) => queueChanges([[field.path, v]]));
        }
        if (type === 'pid2dof') {
            controller.append(element('p', { class: 'hint' },
                'ZelvoPID2DOF with these parameters; dashed: ZelvoPID with the same gain and ' +
                'times, run beside it.'));
        }
    }

    const filters = out.controller.filters || {};
    for (const f of kFilterFields.filter((g) => g.key in filters)) {
        addField(controller, {
            ...f, path: 'controller.' + f.key, value: filters[f.key], values: filters,
        }, (field, v) => queueChanges([[field.path, v]]));
    }
    const program = out.controller.program;
    if (program) {
        controller.append(element('div', { class: 'group' }, 'set-point program'));
        const programField = (path, key, value, values) => {
            const f = kProgramFields[key];
            addField(controller, {
                ...f, path, key, unit: f.unit.replace('unit', unit), value, values,
            }, (field, v) => queueChanges([[field.path, v]]));
        };
        programField('setpoint.holdback_band', 'holdback_band', program.holdback_band, program);
        program.segments.forEach((segment, i) => {
            controller.append(element('div', { class: 'group' }, `segment ${i}`));
            for (const [key, value] of Object.entries(segment)) {
                programField(`setpoint.segment[${i}].${key}`, key, value, segment);
            }
        });
    }

    const plant = $('plant-fields');
    plant.replaceChildren();
    out.plant_elements.forEach((e, i) => {
        plant.append(element('div', { class: 'group' }, `element ${i}: ${e.type}`));
        for (const [key, value] of Object.entries(e.values)) {
            addField(plant, {
                path: `plant.element[${i}].${key}`, key, label: kElementLabels[key] || key,
                unit: kElementUnits[key] ?? 's', value,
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

// Runs that come in pairs are drawn together: "manual ZelvoPID" beside "manual ZelvoPID2DOF",
// a run without the notch beside the one with it, the static feed-forward beside the lead-lag.
const kPairs = [
    { suffix: ' ZelvoPID2DOF', other: ' ZelvoPID', label: 'ZelvoPID2DOF', otherLabel: 'ZelvoPID',
      note: 'ZelvoPID with the same parameters' },
    { suffix: ' with notch', other: ' without notch', label: 'with notch', otherLabel: 'without notch',
      note: 'the same run without the notch' },
    { suffix: ' lead-lag feed-forward', other: ' static feed-forward', label: 'lead-lag',
      otherLabel: 'static feed-forward', note: 'the same run with the static feed-forward' },
];

function pairOf(name, out) {
    const pair = kPairs.find((p) => name.endsWith(p.suffix));
    if (!pair || (pair.label === 'ZelvoPID2DOF' && out.controller.type !== 'pid2dof')) {
        return null;
    }
    const other = name.slice(0, -pair.suffix.length) + pair.other;
    return out.phases.some((p) => p.name === other) ? { ...pair, phase: other } : null;
}

function companionPhase(name, out) {
    return pairOf(name, out)?.phase ?? null;
}

function fillPhases(out) {
    const select = $('phase');
    let names = out.phases.map((p) => p.name);
    // A pair is shown together, under the 2-DOF run's name.
    names = names.filter((n) => !names.some((m) => companionPhase(m, out) === n));
    if (!names.includes(state.phase)) {
        const loops = names.filter((n) => n.startsWith('loop:'));
        // A paired run (the notch or the lead-lag beside its comparison) is what the scenario shows.
        const paired = loops.find((n) => pairOf(n, out));
        state.phase = loops.includes('loop:manual') ? 'loop:manual'
            : paired || loops[0] || names[0] || '';
    }
    select.replaceChildren(...names.map((n) =>
        element('option', { value: n, selected: n === state.phase ? '' : null },
                phaseLabel(n, out.summary))));
}

// A column as uPlot draws it: an array with null where the trace has no value (NaN). The
// conversion is made once per column, when it is first drawn.
const kGaps = new WeakMap();
function withGaps(column) {
    if (!column) {
        return column;
    }
    if (!kGaps.has(column)) {
        kGaps.set(column, Array.from(column, (v) => (Number.isNaN(v) ? null : v)));
    }
    return kGaps.get(column);
}

function alignTo(column, length) {
    const series = withGaps(column);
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

// The most outputs on in each whole period (of `rows` rows), as a stepped series.
function periodPeak(series, rows) {
    const out = new Array(series.length);
    for (let from = 0; from < series.length; from += rows) {
        const to = Math.min(series.length, from + rows);
        let peak = null;
        for (let r = from; r < to; r++) {
            if (series[r] !== null && (peak === null || series[r] > peak)) {
                peak = series[r];
            }
        }
        for (let r = from; r < to; r++) {
            out[r] = peak;
        }
    }
    return out;
}

// The right axis: what the controller puts out. A switching or motor actuator takes a demand
// in %; a continuous one is the plant's input itself.
function outputUnit(summary) {
    return summary.actuator.type === 'continuous' ? summary.scenario.input_unit : '%';
}

function axisFont() {
    const size = parseFloat(getComputedStyle(document.body).fontSize) || 16;
    return `${Math.round(size * 0.8)}px system-ui, sans-serif`;
}

function plotSize(container, height) {
    return { width: Math.max(200, Math.floor(container.clientWidth)), height };
}

// The time axis's zoom is kept across re-simulations and shared by the panels; uPlot's own
// double click shows the whole run again. uPlot sets its scales in a microtask after it is
// built: a plot hears of its scale only from the task after that on, when only the user moves it.
function zoomHooks() {
    return {
        setScale: [(u, key) => {
            if (key !== 'x' || !u.zelvoArmed) {
                return;
            }
            const time = u.data[0];
            const { min, max } = u.scales.x;
            const whole = time.length === 0 || (min <= time[0] && max >= time[time.length - 1]);
            state.zoom = whole ? null : [min, max];
            for (const other of state.plots) {
                if (other !== u && (other.scales.x.min !== min || other.scales.x.max !== max)) {
                    other.setScale('x', { min, max });
                }
            }
        }],
    };
}

function makePlot(opts, data, container) {
    const axes = opts.axes.map((a) => ({ ...a, font: axisFont(), labelFont: axisFont(),
                                        stroke: '#1d2430' }));
    const plot = new uPlot({ ...opts, axes, hooks: zoomHooks(),
                             cursor: { drag: { x: true, y: false }, sync: { key: 'zelvo' } } },
                           data, container);
    if (state.zoom) {
        plot.setScale('x', { min: state.zoom[0], max: state.zoom[1] });
    }
    setTimeout(() => {
        plot.zelvoArmed = true;
    }, 0);
    state.plots.push(plot);
    return plot;
}

function drawPlot() {
    const container = $('plot');
    for (const p of state.plots) {
        p.destroy();
    }
    state.plots = [];
    container.replaceChildren();
    const out = state.current.out;
    const now = state.current.series[state.phase];
    if (!now) {
        return;
    }
    const summary = out.summary;
    const unit = summary.scenario.unit;
    const rows = now.time.length;
    const c = now.columns;
    if ('schedule.on_count' in c) {
        drawZones(container, now, summary);
        return;
    }
    const pair = pairOf(state.phase, out);
    const other = pair ? state.current.series[pair.phase] : null;
    const before = !other && state.previous ? state.previous.series[state.phase] : null;
    const data = [now.time, alignTo(c.set_value, rows), alignTo(c.process_value, rows),
        alignTo(c.manipulated, rows)];
    const series = [{ label: 'time (s)' },
        { label: 'set value', stroke: '#7d8590', width: 1, scale: 'y' },
        { label: other ? `actual value (${pair.label})` : 'actual value', stroke: '#d1242f', width: 2, scale: 'y' },
        { label: other ? `output (${pair.label})` : 'controller output', stroke: '#1f6feb', width: 1, scale: 'mv' }];
    if (c.estimated_position) {
        data.push(alignTo(c.estimated_position, rows));
        series.push({ label: 'estimated valve position', stroke: '#8250df', width: 1.5, scale: 'mv' });
    }
    const pale = (label, stroke, column, scale, source) => {
        data.push(alignTo(source.columns[column], rows));
        series.push({ label, stroke, width: 1.5, dash: [6, 4], scale });
    };
    if (other) {
        pale(`actual value (${pair.otherLabel})`, '#f0a0a6', 'process_value', 'y', other);
        pale(`output (${pair.otherLabel})`, '#9cc2f7', 'manipulated', 'mv', other);
    } else if (before) {
        pale('actual value, previous setting', '#f0a0a6', 'process_value', 'y', before);
        pale('output, previous setting', '#9cc2f7', 'manipulated', 'mv', before);
    }
    window.workbench.plotted = data;
    $('plot-note').textContent = other ? 'dashed: ' + pair.note
        : before ? 'dashed: the previous setting' : '';
    const { width, height } = plotSize(container, 340);
    makePlot({
        width, height,
        scales: { x: { time: false }, mv: {} },
        axes: [
            { label: 'time (s)' },
            { label: `actual and set value (${unit})`, scale: 'y' },
            { label: `output (${outputUnit(summary)})`, scale: 'mv', side: 1, grid: { show: false } },
        ],
        series,
    }, data, container);
}

function drawZones(container, now, summary) {
    const c = now.columns;
    const rows = now.time.length;
    const unit = summary.scenario.unit;
    const step = rows > 1 ? now.time[1] - now.time[0] : summary.scenario.cycle_time;
    const periodRows = Math.max(1, Math.round(summary.actuator.period / step));
    const temperatures = [now.time, alignTo(c['zone0.set_value'], rows),
        alignTo(c['zone0.schedule.process_value'], rows),
        alignTo(c['zone0.independent.process_value'], rows)];
    const counts = [now.time, periodPeak(alignTo(c['schedule.on_count'], rows), periodRows),
        periodPeak(alignTo(c['independent.on_count'], rows), periodRows)];
    window.workbench.plotted = [...temperatures, counts[1], counts[2]];
    $('plot-note').textContent = 'zone 0; dashed: independent PWM blocks';
    const top = element('div', { class: 'panel' });
    const bottom = element('div', { class: 'panel' });
    container.append(top, bottom);
    const { width } = plotSize(container, 0);
    makePlot({
        width, height: 260,
        scales: { x: { time: false } },
        axes: [{ label: 'time (s)' }, { label: `zone 0 (${unit})` }],
        series: [{ label: 'time (s)' },
            { label: 'set value', stroke: '#7d8590', width: 1 },
            { label: 'actual value (ZelvoPWMSchedule)', stroke: '#d1242f', width: 2 },
            { label: 'actual value (independent ZelvoPWM)', stroke: '#f0a0a6', width: 1.5, dash: [6, 4] }],
    }, temperatures, top);
    makePlot({
        width, height: 200,
        scales: { x: { time: false } },
        axes: [{ label: 'time (s)' }, { label: 'outputs on' }],
        series: [{ label: 'time (s)' },
            { label: `most outputs on in a ${sig(summary.actuator.period)} s period (schedule)`,
              stroke: '#1f6feb', width: 2, paths: uPlot.paths.stepped({ align: 1 }) },
            { label: 'the same, independent ZelvoPWM', stroke: '#9cc2f7', width: 1.5, dash: [6, 4],
              paths: uPlot.paths.stepped({ align: 1 }) }],
    }, counts, bottom);
}

// What each figure means, shown on hover.
const kFigureHelp = {
    rise_time: 'time from 10 % to 90 % of the set-point change',
    overshoot_percent: 'largest excursion past the new set value, in % of the set-point change',
    settling_time: 'time from the step until the actual value stays inside the settling band',
    iae: 'integral of the absolute error over the whole run',
    peak_deviation: 'largest deviation from the set value after the first load change',
    recovery_time: 'time after the load change until the actual value is back inside the band',
    'margins.gain_margin': 'factor by which the loop gain may grow before the loop oscillates',
    'margins.phase_margin_degrees': 'phase lag the loop may gain at its crossover before it oscillates',
    peak_concurrent: 'most outputs on in one cycle, whole run',
    peak_concurrent_hold: 'most outputs on in one cycle while the zones hold their set values',
    mean_concurrent_hold: 'mean number of outputs on while holding',
    worst_overshoot_percent: 'largest overshoot of any zone',
    worst_settling: 'longest settling time of any zone',
    worst_settling_time: 'longest settling time of any zone',
    mean_iae: 'mean IAE of the zones',
};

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
// of them is marked, but only between two runs that both settle without a standing oscillation:
// a loop that has just gone unstable may rise faster, which is no better.
const kSmallerIsBetter = new Set(['rise_time', 'overshoot_percent', 'settling_time', 'iae',
    'peak_deviation', 'recovery_time']);

function settles(loop) {
    const o = loop.oscillation || {};
    return loop.settling_time !== null && !o.sustained && !o.growing;
}

function trend(key, now, before, loops) {
    if (!kSmallerIsBetter.has(key) || typeof now !== 'number' || typeof before !== 'number' ||
        now === before || !loops.every(settles)) {
        return '';
    }
    return Math.abs(now) < Math.abs(before) ? 'better' : 'worse';
}

function parametersText(p) {
    return `Gain ${sig(p.gain)}, Ti ${sig(p.integration_time)} s, Td ${sig(p.derivative_time)} s, ` +
           `Tf ${sig(p.filter_time)} s`;
}

function heading(key, text) {
    return element('th', { title: kFigureHelp[key] || null }, text);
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
        ...columns.map((c) => heading(c.key, c.head)));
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
    $('figures-note').textContent = previous ? '(each cell: now, and the previous setting below it)' : '';
    if (summary.zones) {
        fillZoneFigures(summary, previous);
        return;
    }
    const table = $('figures');
    const columns = figureColumns(summary);
    const head = element('tr', {}, element('th', {}, 'run'),
        ...columns.map((c) => heading(c.key, c.head)));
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
                const t = trend(c.key, value, was, [loop, before]);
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
            type: 'button', 'data-apply': t.method, title: 'run the loop with these parameters',
            onclick: () => {
                const changes = kPidFields.map((f) => ['controller.' + f.key, tomlNumber(p[f.key])]);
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

async function fillStatusTable() {
    const head = element('tr', {}, ...['severity', 'code', 'name', 'meaning']
        .map((h) => element('th', { class: 'text' }, h)));
    const rows = (await state.engine.statusTable()).map((s) => element('tr', {},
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

function download(name, blob) {
    const url = URL.createObjectURL(blob);
    const a = element('a', { href: url, download: name });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// The three downloads belong together: the scenario the results came from, its trace and its
// summary (the editor's text is a download of its own only while it is what ran).
async function downloadTrace() {
    if (!state.current) {
        return;
    }
    const button = $('download-csv');
    button.disabled = true;
    try {
        const blob = await state.engine.traceCsv((bytes) => {
            button.textContent = `Trace: ${bytesText(bytes)}…`;
        });
        download('trace.csv', blob);
    } finally {
        button.textContent = 'Trace (.csv)';
        button.disabled = false;
    }
}

// ---- start ----

async function start() {
    state.engine = new Engine('worker.js');
    let editing = null;
    state.editor = createEditor($('toml'), '', (text) => {
        clearTimeout(editing);
        editing = setTimeout(() => {
            state.text = text;
            simulate({ rebuildFields: true });
        }, 350);
    });
    state.builtins = await state.engine.builtins();
    const select = $('scenario');
    select.replaceChildren(...state.builtins.map((b) =>
        element('option', { value: b.name }, b.name)));
    select.addEventListener('change', () => loadScenario(select.value));
    $('phase').addEventListener('change', () => {
        state.phase = $('phase').value;
        drawPlot();
    });
    $('cancel').addEventListener('click', () => {
        state.wanted = null;
        state.engine.cancel();
    });
    $('download-toml').addEventListener('click', () => download(state.name + '.toml',
        new Blob([state.stale && state.current ? state.current.text : state.text], { type: 'application/toml' })));
    $('download-csv').addEventListener('click', downloadTrace);
    $('download-json').addEventListener('click', () =>
        download('summary.json', new Blob([JSON.stringify(state.current ? state.current.out.summary : {}, null, 2) + '\n'],
                                          { type: 'application/json' })));
    let resizing = null;
    new ResizeObserver(() => {
        clearTimeout(resizing);
        resizing = setTimeout(() => state.current && drawPlot(), 100);
    }).observe($('plot'));
    await fillStatusTable();
    const initial = new URLSearchParams(location.search).get('scenario');
    const name = state.builtins.some((b) => b.name === initial) ? initial : 'heater';
    select.value = name;
    await loadScenario(name);
    document.body.dataset.ready = '1';
}

window.workbench = {
    state, lastRunMs: null, plotted: null, simulate,
    // The editor's text, and an edit made as a user makes one (for tests and the console).
    text: () => state.editor.getText(),
    edit: (text) => state.editor.view.dispatch({
        changes: { from: 0, to: state.editor.view.state.doc.length, insert: text },
    }),
};
start().catch((e) => {
    showError('The workbench could not start: ' + e);
    throw e;
});
