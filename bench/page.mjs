// Measures the page against its targets in Debian's Chromium: how soon it
// is ready after it is opened (target: within 1 s), and how fast it reads a
// 10-minute recording at 44,100 samples a second, clean and through a dull
// deck that makes it read twice (target: at least 100 times real time).
// Usage: node bench/page.mjs [PAGE_DIR] [MKRKS] (default build/web/page and
// build/web/native/mkrks), after `npm ci --prefix tests/web`. Needs sox.

import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const require = createRequire(new URL('../tests/web/package.json', import.meta.url));
const puppeteer = require('puppeteer-core');
const pageDir = path.resolve(process.argv[2] ?? 'build/web/page');
const mkrks = path.resolve(process.argv[3] ?? 'build/web/native/mkrks');
const scratch = mkdtempSync(path.join(os.tmpdir(), 'mkrks-page-bench-'));
const rounds = Number(process.env.ROUNDS ?? 5);

function run(command, ...args) {
  const result = spawnSync(command, args, { cwd: scratch, encoding: 'utf8' });
  if (result.status !== 0 && command !== mkrks) throw new Error(`${command}: ${result.stderr}`);
  return result;
}

// Ten minutes of tape: a 64 KiB image and a smaller one, then silence.
let seed = 1;
const random = (count) => Buffer.from(Array.from({ length: count }, () => {
  seed = (seed * 1103515245 + 12345) >>> 0;
  return seed >>> 24;
}));
writeFileSync(path.join(scratch, 'big.obj'), random(65536));
writeFileSync(path.join(scratch, 'small.obj'), random(12000));
run(mkrks, 'big.obj', '4000');
run(mkrks, 'small.obj', '4000');
run(mkrks, '--wav', '--rate', '44100', 'big.rks', 'small.rks');
run('sox', 'big.wav', 'small.wav', 'joined.wav');
run('sox', 'joined.wav', 'clean.wav', 'pad', '0', '40', 'trim', '0', '600');
run('sox', 'clean.wav', 'dull.wav', 'gain', '-12', 'lowpass', '2500', 'highpass', '300');

const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', headless: true, args,
  userDataDir: path.join(scratch, 'profile'),
});
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const ready = [];
const speeds = { 'clean.wav': [], 'dull.wav': [] };
const lines = {};
for (let round = 0; round < rounds; round++) {
  const page = await browser.newPage();
  await page.goto(pathToFileURL(path.join(pageDir, 'index.html')).href);
  await page.waitForSelector('html[data-ready]');
  ready.push(await page.evaluate(() => performance.getEntriesByName('mkrks-ready')[0].startTime));
  for (const name of Object.keys(speeds)) {
    const input = await page.$('#read-files');
    await input.uploadFile(path.join(scratch, name));
    const started = Date.now();
    await page.waitForFunction(() => document.querySelector('#read-status').textContent === 'Done.',
                               { polling: 10, timeout: 600000 });
    speeds[name].push(600 / ((Date.now() - started) / 1000));
    lines[name] = await page.$$eval('#read-results .line', (items) => items.map((item) => item.textContent));
  }
  await page.close();
}
await browser.close();
rmSync(scratch, { recursive: true, force: true });

console.log(`ready after opening: median ${median(ready).toFixed(0)} ms ` +
            `(least ${Math.min(...ready).toFixed(0)}, most ${Math.max(...ready).toFixed(0)}); target: within 1000 ms`);
for (const [name, values] of Object.entries(speeds)) {
  console.log(`10 minutes at 44,100 Hz, ${name}: median ${median(values).toFixed(0)} times real time ` +
              `(least ${Math.min(...values).toFixed(0)}); target: at least 100`);
  for (const line of lines[name]) console.log(`  ${line}`);
}
