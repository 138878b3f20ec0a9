// SPDX-License-Identifier: Apache-2.0
// The engine's thread: the WebAssembly module (the library and zelvo-sim's engine) runs here, so
// that the page stays responsive while a long scenario simulates. Requests are
// { id, op, args }; every answer carries the request's id: { id, progress } while a run goes,
// { id, plan } before a run simulates (what its trace takes), { id, piece } for each piece of
// a streamed trace, then { id, result } or { id, failure }.
/* global importScripts, createZelvo */
importScripts('zelvo.js');

const ready = (async () => {
    const { Zelvo } = await import('./zelvo.mjs');
    return Zelvo.load(createZelvo);
})();

function run(zelvo, id, [text, sourceName, traceEvery, names]) {
    let last = -1;
    zelvo.module.onProgress = (share) => {
        // A whole per cent at a time is all a bar shows.
        const percent = Math.floor(share * 100);
        if (percent !== last) {
            last = percent;
            postMessage({ id, progress: share });
        }
    };
    const out = zelvo.run(text, sourceName, traceEvery, (plan) => postMessage({ id, plan }));
    zelvo.module.onProgress = null;
    if (out.error) {
        return { answer: out };
    }
    // The plotted columns of each phase, copied out of the module's memory here and handed over
    // to the page without another copy.
    const series = {};
    const transfer = [];
    out.phases.forEach((phase, index) => {
        const s = zelvo.phaseColumns(index, phase, names(phase));
        series[phase.name] = s;
        transfer.push(s.time.buffer, ...Object.values(s.columns).map((c) => c.buffer));
    });
    return { answer: { out, series }, transfer };
}

const kLoopSeries = ['set_value', 'process_value', 'manipulated', 'reference_run.process_value',
    'reference_run.manipulated', 'valve_position', 'estimated_position'];
const kZonesSeries = ['zone0.set_value', 'zone0.schedule.process_value',
    'zone0.independent.process_value', 'schedule.on_count', 'independent.on_count'];

self.onmessage = async ({ data }) => {
    const { id, op, args } = data;
    try {
        const zelvo = await ready;
        let result;
        let transfer = [];
        switch (op) {
        case 'builtins':
            result = zelvo.builtins();
            break;
        case 'statusTable':
            result = zelvo.statusTable();
            break;
        case 'plan':
            result = zelvo.plan(...args);
            break;
        case 'set':
            result = zelvo.set(...args);
            break;
        case 'run':
            ({ answer: result, transfer = [] } = run(zelvo, id, [...args, (phase) =>
                (phase.columns.includes('schedule.on_count') ? kZonesSeries : kLoopSeries)]));
            break;
        case 'traceCsv': {
            const bytes = zelvo.traceCsvPieces((piece) => postMessage({ id, piece }, [piece.buffer]));
            result = { bytes };
            break;
        }
        default:
            throw new Error(`unknown request ${op}`);
        }
        postMessage({ id, result }, transfer);
    } catch (error) {
        postMessage({ id, failure: String(error && error.message ? error.message : error) });
    }
};
