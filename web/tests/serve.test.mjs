// SPDX-License-Identifier: Apache-2.0
// The workbench's static server against hostile request paths: each gets its answer (400, 403
// or 404) and the server goes on serving the site.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { serve } from '../serve.mjs';

let server;
let port;
let root;

before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-serve-'));
    fs.writeFileSync(path.join(root, 'index.html'), '<!DOCTYPE html><title>site</title>\n');
    fs.mkdirSync(path.join(root, 'empty'));
    fs.writeFileSync(path.join(path.dirname(root), 'zelvo-serve-secret.txt'), 'secret\n');
    const docs = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-serve-docs-'));
    fs.writeFileSync(path.join(docs, 'index.html'), '<!DOCTYPE html><title>docs</title>\n');
    let url;
    ({ server, url } = await serve(root, 0, '127.0.0.1', { '/docs/': docs }));
    port = Number(new URL(url).port);
});

after(() => server?.close());

// The status line's code of one raw request: the path goes on the wire exactly as written.
function statusOf(target) {
    return new Promise((resolve, reject) => {
        const socket = net.connect(port, '127.0.0.1');
        let reply = '';
        socket.setTimeout(5000, () => socket.destroy(new Error(`no answer for ${target}`)));
        socket.on('data', (chunk) => {
            reply += chunk;
        });
        socket.on('error', reject);
        socket.on('close', () => resolve(Number(reply.split(' ')[1])));
        socket.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`);
    });
}

test('hostile paths get their answer and the site is still served', async () => {
    const cases = [
        ['/%E0%A4%A', 400], // a cut-off escape
        ['/%', 400],
        ['/%00index.html', 400],
        // Dot segments, plain or escaped, are resolved inside the site, as URLs are.
        ['/../zelvo-serve-secret.txt', 404],
        ['/%2e%2e/zelvo-serve-secret.txt', 404],
        ['/..%2fzelvo-serve-secret.txt', 403],
        ['/' + 'a'.repeat(5000), 400],
        ['/' + 'b'.repeat(200), 404],
        ['/empty/', 404], // a directory without an index
        ['/missing.js', 404],
        ['/docs/index.html', 200], // the documentation, mounted beside the site
        ['/docs/', 200],
        ['/docs/..%2f..%2fzelvo-serve-secret.txt', 403],
    ];
    for (const [target, expected] of cases) {
        assert.equal(await statusOf(target), expected, target.slice(0, 60));
        assert.equal(await statusOf('/'), 200, `the site after ${target.slice(0, 60)}`);
    }
    assert.equal(await statusOf('/index.html'), 200);
});
