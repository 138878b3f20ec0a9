// SPDX-License-Identifier: Apache-2.0
// The WebAssembly module (the library and zelvo-sim's simulation engine) behind a few plain
// functions. createZelvo comes from zelvo.js: a global in a page, module.exports in Node.

export class Zelvo {
    constructor(module) {
        this.module = module;
    }

    // options are passed to the module's factory; Node passes { wasmBinary }.
    static async load(createZelvo, options = {}) {
        return new Zelvo(await createZelvo(options));
    }

    call(name, ...args) {
        const types = args.map((a) => (typeof a === 'number' ? 'number' : 'string'));
        return JSON.parse(this.module.ccall(name, 'string', types, args));
    }

    // [{name, description, text}] of the scenarios that come with zelvo-sim.
    builtins() {
        return this.call('zelvo_web_builtins');
    }

    // Every status code of the library: [{code, hex, name, meaning, severity}].
    statusTable() {
        return this.call('zelvo_web_status_table');
    }

    // Simulates a scenario text as zelvo-sim simulates the file sourceName. Returns
    // { summary, phases, plant_elements, controller } or { error } with zelvo-sim's line.
    // traceEvery: the trace keeps every n-th cycle, as zelvo-sim's --trace-every; 0 (the
    // default): every cycle, unless the trace would not fit in memory; then as few as fit, and
    // summary.files.trace_every says how many.
    // onPlan({ rows, columns, bytes, trace_every }) hears, before the simulation starts, what
    // the trace would take with every cycle kept and which rows it keeps.
    run(text, sourceName, traceEvery = 0, onPlan = null) {
        this.module.onPlan = onPlan;
        try {
            return this.call('zelvo_web_run', text, sourceName, traceEvery);
        } finally {
            this.module.onPlan = null;
        }
    }

    // What the text's trace would take with every cycle kept: { rows, columns, bytes,
    // trace_every } (the trace_every a run would use), or { error }.
    plan(text, sourceName) {
        return this.call('zelvo_web_plan', text, sourceName);
    }

    // { text } with one value set in place, or { error }.
    set(text, sourceName, path, value) {
        return this.call('zelvo_web_set', text, sourceName, path, value);
    }

    // The last run's trace.csv, as zelvo-sim writes it.
    traceCsv() {
        return this.module.ccall('zelvo_web_trace_csv', 'string', [], []);
    }

    // The same text in pieces (Uint8Array of UTF-8, about 1 MB each) handed to onPiece; returns
    // the number of bytes.
    traceCsvPieces(onPiece) {
        this.module.onTracePiece = onPiece;
        try {
            return this.module.ccall('zelvo_web_trace_csv_stream', 'number', [], []);
        } finally {
            this.module.onTracePiece = null;
        }
    }

    // Columns of phase `index` of the last run (its entry in run().phases): { time, columns }
    // with one Float64Array of times and one array per column name, NaN as null.
    phaseSeries(index, phase, names) {
        const raw = this.phaseColumns(index, phase, names);
        const columns = {};
        for (const [name, values] of Object.entries(raw.columns)) {
            columns[name] = Array.from(values, (v) => (Number.isNaN(v) ? null : v));
        }
        return { time: raw.time, columns };
    }

    // The same as typed arrays copied out of the module's memory: { time: Float64Array,
    // columns: { name: Float32Array } } with NaN where a row has no value.
    phaseColumns(index, phase, names) {
        const m = this.module;
        const rows = phase.rows;
        const width = phase.columns.length;
        const timePtr = m.ccall('zelvo_web_phase_time', 'number', ['number'], [index]);
        const valuesPtr = m.ccall('zelvo_web_phase_values', 'number', ['number'], [index]);
        const time = new Float64Array(m.HEAPF64.buffer, timePtr, rows).slice();
        const values = new Float32Array(m.HEAPF32.buffer, valuesPtr, rows * width);
        const columns = {};
        for (const name of names) {
            const c = phase.columns.indexOf(name);
            if (c < 0) {
                continue;
            }
            const series = new Float32Array(rows);
            for (let r = 0, at = c; r < rows; r++, at += width) {
                series[r] = values[at];
            }
            columns[name] = series;
        }
        return { time, columns };
    }
}
