'use strict';
// How long the runner takes to write a docs site, for generated docs trees
// of several sizes (chapters of about 55 KB of HTML each, three 60 KB
// images per chapter), and whether the time grows linearly with the number
// of chapters. Not a test: run it by hand on the managed Node.
//
//   node runner/bench/docs_export.js [chapters ...]      default: 500 1000 2000
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const RUNNER_ROOT = path.resolve(__dirname, '..');

function chapterMarkdown(id) {
  const parts = [`<!-- qorva-chapter: {"id":${id}} -->\n\n# Chapter ${id}\n`];
  for (let section = 1; parts.join('').length < 30000; section++) {
    parts.push(
      `\n## Section ${section}\n\nOpen the **settings** page, choose [the next chapter](chapters/${id + 1}.md) and ` +
        `check the \`status\` field. ${'The form keeps what was typed until it is saved. '.repeat(8)}\n\n` +
        `- First step of section ${section}\n- Second step with *emphasis*\n- Third step\n\n` +
        '```js\nconst answer = await fetch("/api/v1/items");\nconsole.log(answer.status);\n```\n\n' +
        `| Field | Meaning |\n|---|---|\n| name | the item's name |\n| state | open or done |\n\n` +
        `![Screen ${section}](${id}.assets/shot-${section % 3}.png)\n`,
    );
  }
  return parts.join('');
}

function generate(root, chapters) {
  const docs = path.join(root, 'docs');
  fs.mkdirSync(path.join(docs, 'chapters'), { recursive: true });
  fs.mkdirSync(path.join(docs, 'assets'), { recursive: true });
  fs.writeFileSync(path.join(docs, 'README.md'), '# Generated product\n\nThe home page.\n');
  const sidebar = ['- [Home](/)\n'];
  const image = crypto.randomBytes(60 * 1024);
  for (let id = 1; id <= chapters; id++) {
    sidebar.push(`${id % 10 === 1 ? '' : '  '}- [Chapter ${id}](chapters/${id}.md)\n`);
    fs.writeFileSync(path.join(docs, 'chapters', `${id}.md`), chapterMarkdown(id));
    const assets = path.join(docs, 'chapters', `${id}.assets`);
    fs.mkdirSync(assets);
    for (let n = 0; n < 3; n++) fs.writeFileSync(path.join(assets, `shot-${n}.png`), image);
  }
  fs.writeFileSync(path.join(docs, '_sidebar.md'), sidebar.join(''));
  return docs;
}

function runExport(sourceDir, outDir) {
  const line = JSON.stringify({
    id: 1, domain: 'docs', command: 'docs.export', projectRoot: path.dirname(sourceDir), sourceDir, outDir,
    name: 'Bench', title: 'Bench', base: '/docs/', lang: 'en', documentLanguages: 'en', blogArticles: [], defaultTheme: 'dark',
  });
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn(process.execPath, ['runner.js'], { cwd: RUNNER_ROOT, stdio: ['pipe', 'pipe', 'ignore'] });
    let stdout = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.on('error', reject);
    child.on('close', () => {
      const seconds = Number(process.hrtime.bigint() - started) / 1e9;
      resolve({ seconds, reply: JSON.parse(stdout.trim().split('\n').pop()) });
    });
    child.stdin.end(line + '\n');
  });
}

async function main() {
  const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
  const results = [];
  for (const chapters of sizes.length ? sizes : [500, 1000, 2000]) {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qorva-docs-bench-'));
    try {
      const docs = generate(root, chapters);
      const outDir = path.join(root, 'site');
      const { seconds, reply } = await runExport(docs, outDir);
      if (!reply.ok) throw new Error(`export failed: ${JSON.stringify(reply)}`);
      const page = fs.statSync(path.join(outDir, 'chapters', '2', 'index.html')).size;
      results.push({ chapters, seconds });
      console.log(
        `${chapters} chapters: ${seconds.toFixed(2)} s, ${(seconds * 1000 / chapters).toFixed(2)} ms per chapter, ` +
          `${reply.result.pageCount} pages, ${(page / 1024).toFixed(0)} KB per page`,
      );
    } finally {
      fs.rmSync(root, { recursive: true, force: true });
    }
  }
  if (results.length > 1) {
    const first = results[0];
    const last = results[results.length - 1];
    const growth = (last.seconds / first.seconds) / (last.chapters / first.chapters);
    console.log(`time per chapter at ${last.chapters} against ${first.chapters}: ${growth.toFixed(2)} (1.00 is linear)`);
  }
}

if (require.main === module) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}

module.exports = { generate };
