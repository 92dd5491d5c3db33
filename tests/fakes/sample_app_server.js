#!/usr/bin/env node
'use strict';
// The sample web product of the exploration tests (tests/fixtures/sample_app)
// served on 127.0.0.1 only.
//
//   node sample_app_server.js [port]   port 0 or none: a free port; prints "listening <port>"
//
// It stops on SIGTERM. Node tests load it
// with require() and call startSampleApp() instead.
//
// GET /slow is a page that never finishes loading: its head arrives, the rest
// never does; GET /late answers only after 45 s. The program prints "slow"
// when either is requested.
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', 'fixtures', 'sample_app');
const TYPES = { '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };

let announceSlow = () => {};

function handle(request, response) {
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    response.writeHead(405, { Allow: 'GET, HEAD' }).end();
    return;
  }
  let pathname;
  try {
    pathname = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
  } catch {
    response.writeHead(400).end();
    return;
  }
  if (pathname === '/slow') {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    response.write('<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Slow page · Sample Tasks</title></head><body><p>Loading');
    announceSlow();
    return;
  }
  if (pathname === '/late') {
    // A page that loads, but only after 45 s: longer than any navigation limit.
    const timer = setTimeout(() => {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      response.end('<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Late page · Sample Tasks</title></head><body><p>Loaded late</p></body></html>');
    }, 45000);
    response.on('close', () => clearTimeout(timer));
    announceSlow();
    return;
  }
  if (pathname === '/') pathname = '/index.html';
  const file = path.resolve(ROOT, '.' + pathname);
  if (!file.startsWith(ROOT + path.sep)) {
    response.writeHead(404).end();
    return;
  }
  fs.readFile(file, (error, body) => {
    if (error) {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
    response.end(request.method === 'HEAD' ? undefined : body);
  });
}

// Resolves to {server, port, url}.
function startSampleApp(port = 0) {
  return new Promise((resolve, reject) => {
    const server = http.createServer(handle);
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      const actual = server.address().port;
      resolve({ server, port: actual, url: `http://127.0.0.1:${actual}/` });
    });
  });
}

if (require.main === module) {
  startSampleApp(Number(process.argv[2] || 0)).then(({ server, port }) => {
    process.stdout.write(`listening ${port}\n`);
    announceSlow = () => process.stdout.write('slow\n');
    // A slow page's connection never ends by itself.
    const stop = () => {
      server.close(() => process.exit(0));
      server.closeAllConnections();
    };
    process.on('SIGTERM', stop);
  });
}

module.exports = { startSampleApp, ROOT };
