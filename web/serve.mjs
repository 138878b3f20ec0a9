#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// Serves the built workbench (build/web) on localhost: static files only, with the types that
// a browser needs for modules and WebAssembly. `node web/serve.mjs [directory] [port]`.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const kTypes = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.wasm': 'application/wasm',
    '.png': 'image/png',
    '.json': 'application/json',
    '.toml': 'text/plain; charset=utf-8',
};

// Longest path (after decoding) that names a file of the site.
const kLongestPath = 1024;

// Resolves with { server, url } once listening; port 0 takes a free one. mounts: other
// directories served under a path of their own, { '/docs/': 'build/docs/html' }.
export function serve(root, port = 0, host = '127.0.0.1', mounts = {}) {
    const roots = Object.entries(mounts).map(([prefix, dir]) => [prefix, path.resolve(dir)]);
    const server = http.createServer((request, response) => {
        // A request that cannot name a file in the site gets its answer and the server goes on.
        let file;
        let base;
        try {
            const url = new URL(request.url, 'http://localhost');
            let name = decodeURIComponent(url.pathname);
            if (name.includes('\0') || name.length > kLongestPath) {
                throw new URIError('not a file name');
            }
            base = path.resolve(root);
            for (const [prefix, dir] of roots) {
                if (url.pathname.startsWith(prefix)) {
                    base = dir;
                    name = decodeURIComponent(url.pathname.slice(prefix.length - 1));
                    break;
                }
            }
            file = path.normalize(path.join(base, name));
        } catch {
            response.writeHead(400, { 'Content-Type': 'text/plain' }).end('bad request\n');
            return;
        }
        if (file !== base && !file.startsWith(base + path.sep)) {
            response.writeHead(403, { 'Content-Type': 'text/plain' }).end('forbidden\n');
            return;
        }
        fs.stat(file, (statError, stats) => {
            if (!statError && stats.isDirectory()) {
                file = path.join(file, 'index.html');
            }
            fs.readFile(file, (error, data) => {
                if (error) {
                    response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
                    return;
                }
                response.writeHead(200, {
                    'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream',
                    'Cache-Control': 'no-store',
                });
                response.end(data);
            });
        });
    });
    server.on('clientError', (error, socket) => {
        if (socket.writable) {
            socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
        } else {
            socket.destroy();
        }
    });
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, () => {
            resolve({ server, url: `http://${host}:${server.address().port}/` });
        });
    });
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
    const here = path.dirname(fileURLToPath(import.meta.url));
    const root = process.argv[2] || path.join(here, '..', 'build', 'web');
    const port = Number(process.argv[3] || 8321);
    // The documentation site beside the workbench, where it has been built (make docs).
    const docs = process.argv[4] || path.join(here, '..', 'build', 'docs', 'html');
    const mounts = fs.existsSync(path.join(docs, 'index.html')) ? { '/docs/': docs } : {};
    if (!fs.existsSync(path.join(root, 'index.html'))) {
        console.error(`serve.mjs: ${root} holds no workbench; build it with make web`);
        process.exit(1);
    }
    try {
        const { url } = await serve(root, port, '127.0.0.1', mounts);
        console.log(`Zelvo workbench: open ${url} in a browser (Ctrl+C stops the server)`);
        console.log(mounts['/docs/'] ? `The documentation: ${url}docs/`
                                     : 'The documentation is served at /docs/ once built (make docs)');
    } catch (error) {
        console.error(`serve.mjs: cannot serve on 127.0.0.1:${port}: ${error.code || error.message}; ` +
                      'accepted: a free port (make web-serve WEB_PORT=8322)');
        process.exit(1);
    }
}
