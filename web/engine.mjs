// SPDX-License-Identifier: Apache-2.0
// The page's side of the engine's thread (worker.js): each request is a promise. A run reports
// its progress; cancel() ends the thread in the middle of anything and starts a fresh one, so
// that the page never waits for a run it no longer wants.
export class Engine {
    constructor(url = 'worker.js') {
        this.url = url;
        this.next = 1;
        this.pending = new Map(); // id -> { resolve, reject, onProgress, onPiece, onPlan }
        this.start();
    }

    start() {
        this.worker = new Worker(this.url);
        this.worker.onmessage = ({ data }) => {
            const request = this.pending.get(data.id);
            if (!request) {
                return;
            }
            if ('progress' in data) {
                request.onProgress?.(data.progress);
            } else if ('plan' in data) {
                request.onPlan?.(data.plan);
            } else if ('piece' in data) {
                request.onPiece?.(data.piece);
            } else {
                this.pending.delete(data.id);
                if ('failure' in data) {
                    request.reject(new Error(data.failure));
                } else {
                    request.resolve(data.result);
                }
            }
        };
        this.worker.onerror = (event) => {
            event.preventDefault();
            this.failAll(new Error('the engine stopped: ' + (event.message || 'unknown error')));
            this.worker.terminate();
            this.start();
        };
    }

    request(op, args = [], { onProgress, onPiece, onPlan } = {}) {
        const id = this.next++;
        return new Promise((resolve, reject) => {
            this.pending.set(id, { resolve, reject, onProgress, onPiece, onPlan });
            this.worker.postMessage({ id, op, args });
        });
    }

    failAll(error) {
        const requests = [...this.pending.values()];
        this.pending.clear();
        for (const r of requests) {
            r.reject(error);
        }
    }

    // Every request in flight ends with a rejection whose `cancelled` is true.
    cancel() {
        this.worker.terminate();
        const error = new Error('cancelled');
        error.cancelled = true;
        this.failAll(error);
        this.start();
    }

    builtins() { return this.request('builtins'); }
    statusTable() { return this.request('statusTable'); }
    plan(text, sourceName) { return this.request('plan', [text, sourceName]); }
    set(text, sourceName, path, value) { return this.request('set', [text, sourceName, path, value]); }
    // { out, series } or { error }; traceEvery 0: every cycle unless the trace would not fit.
    // series: per phase { time: Float64Array, columns: { name: Float32Array } }, NaN for no value.
    run(text, sourceName, traceEvery, { onProgress, onPlan } = {}) {
        return this.request('run', [text, sourceName, traceEvery], { onProgress, onPlan });
    }
    // The last run's trace.csv as a Blob, built from pieces: never one string in the page.
    async traceCsv(onBytes) {
        const pieces = [];
        let received = 0;
        await this.request('traceCsv', [], {
            onPiece: (piece) => {
                pieces.push(piece);
                received += piece.length;
                onBytes?.(received);
            },
        });
        return new Blob(pieces, { type: 'text/csv' });
    }
}
