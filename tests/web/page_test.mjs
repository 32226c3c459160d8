// Drives the page in Chromium and holds what it makes against what the
// program makes of the same files: lines, tape files and sound, byte for
// byte. Usage: node page_test.mjs PART PAGE_DIR MKRKS SCRATCH_DIR, where
// PART is convert, check, play, read, live or screens.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const [part, pageDir, mkrks, scratch] = process.argv.slice(2);
rmSync(scratch, { recursive: true, force: true });
mkdirSync(scratch, { recursive: true });
const pageUrl = pathToFileURL(path.join(pageDir, 'index.html')).href;

/** Chromium: the CHROMIUM setting, else the first on PATH. */
function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      if (existsSync(path.join(dir, name))) return path.join(dir, name);
    }
  }
  throw new Error('no chromium on PATH: install it, or name it in CHROMIUM');
}

/** Runs the program in the scratch directory. */
function run(...args) {
  const result = spawnSync(mkrks, args, { cwd: scratch, encoding: 'latin1' });
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

function scratchFile(name, bytes) {
  writeFileSync(path.join(scratch, name), bytes);
  return path.join(scratch, name);
}

const readScratch = (name) => readFileSync(path.join(scratch, name));
const lines = (text) => text.split('\n').filter((line) => line !== '');

function randomBytes(count, seed) {
  const bytes = Buffer.alloc(count);
  let state = seed;
  for (let i = 0; i < count; i++) {
    state = (state * 1103515245 + 12345) >>> 0;
    bytes[i] = state >>> 24;
  }
  return bytes;
}

function sox(...args) {
  const result = spawnSync('sox', args, { cwd: scratch, encoding: 'utf8' });
  assert.equal(result.status, 0, `sox ${args.join(' ')}: ${result.stderr}`);
}

/** Intel HEX text of `bytes` at `address`, in records of 16. */
function intelHex(bytes, address) {
  const hex = (value, digits) => value.toString(16).toUpperCase().padStart(digits, '0');
  const record = (type, at, data) => {
    const all = [data.length, at >> 8, at & 0xff, type, ...data];
    const sum = (0x100 - (all.reduce((a, b) => a + b, 0) & 0xff)) & 0xff;
    return `:${all.map((b) => hex(b, 2)).join('')}${hex(sum, 2)}\r\n`;
  };
  let text = '';
  for (let i = 0; i < bytes.length; i += 16) text += record(0, address + i, [...bytes.subarray(i, i + 16)]);
  return text + record(1, 0, []);
}

/** A static server of the page's folder on the loopback; resolves to its address. */
function servePage() {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
  const server = http.createServer((request, response) => {
    const file = path.join(pageDir, path.normalize(new URL(request.url, 'http://x').pathname));
    if (!file.startsWith(pageDir) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    resolve({ url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() });
  }));
}

/**
 * A browser with the page open, from disk or, `served`, from a static
 * server; every request that is not for the page's own files is counted.
 */
async function openPage(extraArgs = [], viewport = { width: 1280, height: 900 }, served = false) {
  const args = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--autoplay-policy=no-user-gesture-required', ...extraArgs];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: chromiumPath(), headless: true, args,
    userDataDir: path.join(scratch, `profile-${Math.random().toString(36).slice(2)}`),
  });
  const page = await browser.newPage();
  await page.setViewport(viewport);
  const outside = [];
  const server = served ? await servePage() : null;
  const pageRoot = server ? server.url : pathToFileURL(pageDir).href;
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const url = request.url();
    const own = url.startsWith(`${pageRoot}/`) || url.startsWith('blob:') || url.startsWith('data:');
    if (!own) outside.push(url);
    if (own) request.continue();
    else request.abort();
  });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(server ? `${server.url}/index.html` : pageUrl);
  return {
    page,
    async close() {
      await browser.close();
      server?.close();
      assert.deepEqual(errors, [], 'the page raised errors');
      assert.deepEqual(outside, [], 'the page asked for something outside itself');
    },
  };
}

/** Waits for `count` entries in the list `list`, and returns each line, name and bytes. */
async function entriesOf(page, list, count = 1) {
  await page.waitForFunction((selector, n) => document.querySelectorAll(`${selector} li`).length >= n,
                             { timeout: 300000 }, list, count);
  const entries = await page.$$eval(`${list} li`, async (items) => Promise.all(items.map(async (item) => {
    const link = item.querySelector('a');
    const bytes = link ? [...new Uint8Array(await (await fetch(link.href)).arrayBuffer())] : null;
    const picture = item.querySelector('img.picture');
    const svg = picture ? await (await fetch(picture.src)).text() : null;
    return { line: item.querySelector('.line').textContent, name: link?.download ?? null, ok: item.className, bytes, svg };
  })));
  return entries.map((entry) => ({ ...entry, bytes: entry.bytes && Buffer.from(entry.bytes) }));
}

async function upload(page, selector, ...files) {
  const input = await page.$(selector);
  await input.uploadFile(...files);
}

const parts = {
  // Object files into tape files: the bytes the program writes, and the
  // line --check gives them; a faulty Intel HEX file, the program's message.
  async convert() {
    const image = randomBytes(3000, 7);
    const cases = [
      { name: 'hello.obj', bytes: readFileSync(new URL('../../examples/hello.obj', import.meta.url)), address: '4000' },
      { name: 'image.obj', bytes: image, address: '' },
      { name: 'image.obj', bytes: image, address: '8000' },
      { name: 'image.obj', bytes: image, address: '4000H' },  // reads as 0000, as the program has it
      { name: 'game.obj', bytes: Buffer.from(intelHex(image.subarray(0, 700), 0x4100)), address: '' },
      { name: 'game.obj', bytes: Buffer.from(intelHex(image.subarray(0, 700), 0x4100)), address: '9000' },
      { name: 'GAME.OBJ', bytes: Buffer.from(intelHex(image.subarray(0, 20), 0)), address: '1' },
      { name: 'empty.obj', bytes: Buffer.alloc(0), address: '' },
      { name: 'bad.obj', bytes: Buffer.from(':0300000001020300\r\n:00000001FF\r\n'), address: '' },
      { name: 'bad.obj', bytes: Buffer.from(':00000001FF\r\n:0000000000\r\n'), address: '' },
    ];
    const { page, close } = await openPage();
    for (const c of cases) {
      const file = scratchFile(c.name, c.bytes);
      const cli = run(c.name, ...(c.address ? [c.address] : []));
      await page.$eval('#convert-address', (input, value) => { input.value = value; }, c.address);
      await upload(page, '#convert-file', file);
      // The conversion starts when the file is chosen, and again from the
      // keyboard: the later one stands.
      await page.focus('#convert-address');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelectorAll('#convert-results li').length === 1);
      await new Promise((resolve) => setTimeout(resolve, 50));
      const [entry, ...more] = await entriesOf(page, '#convert-results');
      assert.equal(more.length, 0, `${c.name}: one answer`);
      if (cli.status !== 0) {
        // The report's second line is the message.
        assert.equal(entry.line, cli.stderr.split('\r\n')[1], c.name);
        assert.equal(entry.bytes, null, `${c.name}: nothing to download`);
        continue;
      }
      const tapeName = `${c.name.slice(0, -4)}.rks`;
      const written = readScratch(c.name.slice(0, -4) + '.rks');
      assert.equal(entry.name, tapeName, c.name);
      assert.ok(entry.bytes.equals(written), `${c.name} ${c.address}: the tape file as the program writes it`);
      assert.equal(entry.line, lines(run('--check', tapeName).stdout)[0], c.name);
      rmSync(path.join(scratch, c.name.slice(0, -4) + '.rks'));
    }
    // The same file chosen again is converted again, here at another address.
    const hello = scratchFile('again.obj', readFileSync(new URL('../../examples/hello.obj', import.meta.url)));
    await page.$eval('#convert-address', (input) => { input.value = '4000'; });
    await upload(page, '#convert-file', hello);
    assert.match((await entriesOf(page, '#convert-results'))[0].line, /^again\.rks: start 4000 /);
    await page.$eval('#convert-address', (input) => { input.value = '8000'; });
    await upload(page, '#convert-file', hello);
    await page.waitForFunction(() => document.querySelector('#convert-results .line')?.textContent.includes('start 8000'));
    // A file changed on disk since it was chosen is said to be, and converts once chosen again.
    writeFileSync(hello, Buffer.alloc(100, 1));
    utimesSync(hello, new Date(), new Date(Date.now() + 60000));
    await page.click('#convert-run');
    await page.waitForFunction(() => document.querySelector('#convert-results .line')?.textContent.includes('cannot be read'));
    assert.equal((await entriesOf(page, '#convert-results'))[0].line,
                 'again.obj: cannot be read: it changed or went away since it was chosen; choose it again');
    await upload(page, '#convert-file', hello);
    await page.waitForFunction(() => document.querySelector('#convert-results .line')?.textContent.includes('length 100'));
    // Every file dropped on it is converted, each with its line.
    const dropped = await page.evaluate(() => {
      const transfer = new DataTransfer();
      for (let i = 0; i < 50; i++) transfer.items.add(new File([new Uint8Array([i])], `part${i}.obj`));
      const count = transfer.files.length;
      document.querySelector('#convert').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      return count;
    });
    assert.equal(dropped, 50);
    const parts = await entriesOf(page, '#convert-results', 50);
    assert.deepEqual(parts.map((entry) => entry.name), [...Array(50).keys()].map((i) => `part${i}.rks`));
    await close();
    // Convert with nothing chosen says so.
    const fresh = await openPage();
    await fresh.page.click('#convert-run');
    assert.equal((await entriesOf(fresh.page, '#convert-results'))[0].line, 'Choose or drop an object file first.');
    await fresh.close();
  },

  // Tape files checked: the program's lines, sound or not.
  async check() {
    scratchFile('image.obj', randomBytes(500, 3));
    run('image.obj', '5000');
    const good = readScratch('image.rks');
    const files = {
      'image.rks': good,
      'bad-sum.rks': Buffer.concat([good.subarray(0, good.length - 1), Buffer.from([good.at(-1) ^ 1])]),
      'short.rks': good.subarray(0, 5),
      'empty.rks': Buffer.alloc(0),
      'bad-end.rks': Buffer.concat([good.subarray(0, 2), Buffer.from([0, 0]), good.subarray(4)]),
    };
    run('--wav', 'image.rks');
    files['image.wav'] = readScratch('image.wav');
    run('--csw', 'image.rks');
    files['image.csw'] = readScratch('image.csw');
    files['song.mp3'] = Buffer.concat([Buffer.from('ID3\x04\x00\x00\x00\x00\x00\x10', 'latin1'), Buffer.alloc(600)]);
    const paths = Object.entries(files).map(([name, bytes]) => scratchFile(name, bytes));
    // The page names its own way to read a recording, where the program names its option.
    const cli = lines(run('--check', ...Object.keys(files)).stdout)
      .map((line) => line.replace('(--read reads', '(Read a recording reads'));
    assert.ok(cli.some((line) => line.startsWith('song.mp3: an MP3')), cli.join('\n'));
    assert.ok(cli.some((line) => line.includes('(Read a recording reads the tapes in it)')));
    // From a static server, as from disk.
    const { page, close } = await openPage([], undefined, true);
    await upload(page, '#check-files', ...paths);
    const entries = await entriesOf(page, '#check-results', paths.length);
    assert.deepEqual(entries.map((entry) => entry.line), cli);
    assert.deepEqual(entries.map((entry) => entry.ok), cli.map((line) => (line.endsWith(' ok') ? 'ok' : 'bad')));
    await close();

    // The known faults of circulating files, of every class --check names,
    // what each loader does with them, and their containers repaired into
    // new files: the program's lines, and the files --fix writes.
    const body = good.subarray(0, good.length - 2);
    const nameBlock = Buffer.concat([Buffer.from([0xD9, 0xD9, 0xD9]), Buffer.from('GAME'), Buffer.alloc(16), Buffer.from([0xE6])]);
    const known = {
      'bad-sum.rks': files['bad-sum.rks'],
      'ffff.rks': Buffer.concat([body, Buffer.from([0xFF, 0xFF])]),
      'tail.rks': Buffer.concat([body, Buffer.from([0xFF])]),
      'no-sum.rks': body,
      'extra.rks': Buffer.concat([good, Buffer.from([0x1A])]),
      'after.rks': Buffer.concat([good, Buffer.alloc(40, 0x1A)]),
      'e6.rks': Buffer.concat([Buffer.from([0xE6]), good]),
      'named.rks': Buffer.concat([nameBlock, good]),
      'short.rks': good.subarray(0, 100),
      'basic.rks': Buffer.concat([Buffer.from([0xD3, 0xD3, 0xD3, 0x41]), randomBytes(50, 4), Buffer.alloc(3)]),
      'editor.rks': Buffer.concat([Buffer.from([0xE6, 0xE6]), randomBytes(50, 6)]),
      'three.rks': good.subarray(0, 3),
      'long.rks': Buffer.concat([good, Buffer.alloc(70000, 0x1A)]),
      'image.rks': good,
    };
    const knownPaths = Object.entries(known).map(([name, bytes]) => scratchFile(name, bytes));
    const viewed = lines(run('--check', '--loaders', ...Object.keys(known)).stdout);
    assert.ok(viewed[2].includes('one-byte tail in place of the sum; the Monitor'), viewed[2]);
    for (const [boxes, flags] of [[['#check-loaders'], ['--loaders']], [['#check-fix'], ['--fix']],
                                  [['#check-loaders', '#check-fix'], ['--loaders', '--fix']]]) {
      for (const name of Object.keys(known)) rmSync(path.join(scratch, name.replace('.rks', '-fixed.rks')), { force: true });
      const cli = lines(run('--check', ...flags, ...Object.keys(known)).stdout);
      const viewer = await openPage([], undefined, true);
      for (const box of boxes) await viewer.page.click(box);
      await upload(viewer.page, '#check-files', ...knownPaths);
      const seen = await entriesOf(viewer.page, '#check-results', knownPaths.length);
      assert.deepEqual(seen.map((entry) => entry.line), cli, flags.join(' '));
      const fixing = flags.includes('--fix');
      // Sound, or repaired, as the program's status says of each alone.
      const statuses = Object.keys(known).map((name) => run('--check', '-f', ...flags, name).status);
      assert.deepEqual(seen.map((entry) => entry.ok), statuses.map((status) => (status === 0 ? 'ok' : 'bad')));
      for (const [i, name] of Object.keys(known).entries()) {
        const fixed = name.replace('.rks', '-fixed.rks');
        if (!fixing || !existsSync(path.join(scratch, fixed))) {
          assert.equal(seen[i].bytes, null, `${name} ${flags.join(' ')}: nothing to download`);
          continue;
        }
        assert.equal(seen[i].name, fixed);
        assert.ok(seen[i].bytes.equals(readScratch(fixed)), `${fixed}: the repair --fix writes`);
        assert.ok(readScratch(name).equals(known[name]), `${name}: the original kept`);
      }
      if (fixing) {
        const repaired = Object.keys(known).filter((name) => existsSync(path.join(scratch, name.replace('.rks', '-fixed.rks'))));
        assert.deepEqual(repaired, ['bad-sum.rks', 'ffff.rks', 'tail.rks', 'no-sum.rks', 'extra.rks', 'after.rks', 'e6.rks', 'named.rks']);
      }
      await viewer.close();
    }
  },

  // The sound: its WAV file is --wav's, and what the page plays is its samples.
  async play() {
    scratchFile('tune.obj', randomBytes(300, 11));
    run('tune.obj', '4000');
    // With the Monitor's verdict where --monitor is asked; the CSW file
    // beside, at the rate and polarity --csw takes of the same options.
    const cases = [
      { flags: [], set: {} },
      { flags: ['--level', '6', '--invert', '--monitor'], set: { '#play-level': '6', '#play-invert': true, '#play-monitor': true } },
      { flags: ['--rate', '22050', '--shape', 'soft', '--monitor'], set: { '#play-rate': '22050', '#play-shape': 'soft', '#play-monitor': true } },
      { flags: ['--rate', '96000', '--monitor'], set: { '#play-rate': '96000', '#play-monitor': true } },
      { flags: ['--rate', '8000', '--invert', '--monitor'], set: { '#play-rate': '8000', '#play-invert': true, '#play-monitor': true } },
      { flags: ['--rate', '48000', '--level', '20', '--shape', 'soft', '--invert'],
        set: { '#play-rate': '48000', '#play-level': '20', '#play-shape': 'soft', '#play-invert': true } },
    ];
    const { page, close } = await openPage();
    await upload(page, '#play-file', path.join(scratch, 'tune.rks'));
    for (const c of cases) {
      const wavRun = run('--wav', '-f', ...c.flags, 'tune.rks');
      assert.equal(wavRun.status, 0);
      const expected = readScratch('tune.wav');
      await page.evaluate((settings) => {
        const defaults = { '#play-level': '0', '#play-rate': '44000', '#play-shape': 'square', '#play-invert': false,
                           '#play-monitor': false };
        for (const [selector, value] of Object.entries({ ...defaults, ...settings })) {
          const control = document.querySelector(selector);
          if (typeof value === 'boolean') control.checked = value;
          else control.value = value;
        }
        document.querySelector('#play-level').dispatchEvent(new Event('change'));
      }, c.set);
      await page.waitForFunction((size) => !document.querySelector('#play-start').disabled &&
        document.querySelector('#play-download').href &&
        !document.querySelector('#play-download').hidden, {}, expected.length);
      await page.waitForFunction(async (size) => {
        const link = document.querySelector('#play-download');
        return (await (await fetch(link.href)).arrayBuffer()).byteLength === size;
      }, { polling: 100 }, expected.length);
      const wav = Buffer.from(await page.$eval('#play-download', async (link) =>
        [...new Uint8Array(await (await fetch(link.href)).arrayBuffer())]));
      assert.ok(wav.equals(expected), `--wav ${c.flags.join(' ')}: the same WAV file`);
      const rendered = await page.evaluate(async () => [...await window.mkrks.renderPlayback()]);
      const samples = new Int16Array(expected.buffer, expected.byteOffset + 44, (expected.length - 44) / 2);
      assert.equal(rendered.length, samples.length);
      let differ = 0;
      for (let i = 0; i < samples.length; i++) if (rendered[i] !== samples[i] / 32768) differ++;
      assert.equal(differ, 0, `--wav ${c.flags.join(' ')}: the samples played`);
      const verdict = await page.$eval('#play-verdict', (line) => (line.hidden ? null : line.textContent));
      assert.equal(verdict, c.flags.includes('--monitor') ? lines(wavRun.stdout)[0] : null, `--wav ${c.flags.join(' ')}`);
      const cswFlags = c.flags.filter((flag, i) => flag === '--invert' || flag === '--rate' || c.flags[i - 1] === '--rate');
      const cswRun = run('--csw', '-f', ...cswFlags, 'tune.rks');
      await page.waitForFunction(() => !document.querySelector('#play-csw').hidden ||
                                       !document.querySelector('#play-csw-why').hidden);
      if (cswRun.status !== 0) {
        const why = cswRun.stderr.split(/\r?\n/)[0].replace(/^mkrks: --rate /, 'The rate ');
        assert.equal(await page.$eval('#play-csw-why', (line) => line.textContent), `${why}.`);
        assert.ok(await page.$eval('#play-csw', (link) => link.hidden), `--csw ${cswFlags.join(' ')}: no CSW file`);
        continue;
      }
      const csw = Buffer.from(await page.$eval('#play-csw', async (link) =>
        [...new Uint8Array(await (await fetch(link.href)).arrayBuffer())]));
      assert.equal(await page.$eval('#play-csw', (link) => link.download), 'tune.csw');
      assert.ok(csw.equals(readScratch('tune.csw')), `--csw ${cswFlags.join(' ')}: the same CSW file`);
    }
    assert.ok(cases.some((c) => c.flags.includes('96000')) && existsSync(path.join(scratch, 'tune.csw')));
    assert.equal(await page.$eval('#play-tape', (line) => line.textContent),
                 lines(run('--check', 'tune.rks').stdout)[0]);
    // A value --wav does not take makes no sound here either, and the page
    // says what it takes, as --wav does.
    for (const [selector, value, flag] of [['#play-rate', '-8000', '--rate'], ['#play-rate', '192001', '--rate'],
                                           ['#play-level', '1.2.3', '--level'], ['#play-level', '61', '--level']]) {
      const refused = run('--wav', '-f', flag, value, 'tune.rks');
      assert.equal(refused.status, 2, `--wav ${flag} ${value}`);
      const takes = refused.stderr.split(/\r?\n/)[0].replace(/^mkrks: --(rate|level)/, (_, name) => `The ${name}`);
      const before = await page.$eval(selector, (input) => input.value);
      await page.evaluate((control, text) => {
        const input = document.querySelector(control);
        input.type = 'text';  // as a user's browser may let any text through
        input.value = text;
        input.dispatchEvent(new Event('change'));
      }, selector, value);
      await page.waitForFunction((text) => document.querySelector('#play-tape').textContent === text, {}, `${takes}.`);
      assert.ok(await page.$eval('#play-start', (button) => button.disabled), `${flag} ${value}: nothing to play`);
      await page.evaluate((control, text) => {
        const input = document.querySelector(control);
        input.value = text;
        input.type = 'number';
        input.dispatchEvent(new Event('change'));
      }, selector, before);
      await page.waitForFunction(() => !document.querySelector('#play-start').disabled);
    }
    // Before it plays, it says how long it lasts; played in real time, it
    // shows its progress and what is left, and stops when told.
    assert.match(await page.$eval('#play-left', (text) => text.textContent), /^\d+:\d\d to play$/);
    await page.click('#play-start');
    await page.waitForFunction(() => document.querySelector('#play-progress').value > 0 &&
                                     / left$/.test(document.querySelector('#play-left').textContent));
    await page.click('#play-stop');
    assert.ok(await page.$eval('#play-stop', (button) => button.disabled));
    assert.match(await page.$eval('#play-left', (text) => text.textContent), /^\d+:\d\d to play$/);
    // A tape file whose sound the page cannot hold is said to be, in words.
    const huge = scratchFile('huge.rks', Buffer.alloc(1024 * 1024));
    await upload(page, '#play-file', huge);
    await page.waitForFunction(() => document.querySelector('#play-tape').textContent.startsWith('huge.rks'));
    assert.equal(await page.$eval('#play-tape', (line) => line.textContent),
                 'huge.rks: its sound would last 2:07:08 and take 698 MB, more than this page can hold (512 MB); ' +
                 'a tape file of the machine is at most 64 KiB.');
    assert.ok(await page.$eval('#play-start', (button) => button.disabled));
    await close();
  },

  // Recordings read as the program reads them: its own sound, the sound
  // through a dull deck, two tapes in stereo, a CSW file, a FLAC file, and
  // a file that is no recording.
  async read() {
    scratchFile('one.obj', randomBytes(2000, 5));
    scratchFile('two.obj', randomBytes(400, 9));
    run('one.obj', '4000');
    run('two.obj', '8000');
    run('--wav', 'one.rks', 'two.rks');
    sox('one.wav', 'clean.wav');
    sox('one.wav', 'dull.wav', 'lowpass', '2500', 'highpass', '300', 'gain', '-12', 'speed', '1.03');
    sox('-n', '-r', '44000', '-b', '16', '-c', '1', 'gap.wav', 'trim', '0', '1');
    sox('one.wav', 'gap.wav', 'two.wav', 'both.wav');
    sox('both.wav', '-c', '2', 'stereo.wav', 'remix', '1', '1v-0.5', 'gain', '-3');
    sox('one.wav', '-r', '44100', 'at44100.wav');
    sox('at44100.wav', 'at44100.flac');
    scratchFile('notes.wav', 'not a recording at all\n');
    scratchFile('tape.wav', readScratch('one.rks'));
    // A dropout of 30 ms, three seconds in: the page draws where, as --picture does.
    const dropped = Buffer.from(readScratch('one.wav'));
    dropped.fill(0, 44 + 2 * 3 * 44000, 44 + 2 * 3 * 44000 + 2 * 1320);
    scratchFile('drop.wav', dropped);
    run('--csw', 'one.rks');
    const recordings = ['clean.wav', 'dull.wav', 'stereo.wav', 'at44100.wav', 'one.csw', 'notes.wav', 'tape.wav'];
    const { page, close } = await openPage();
    for (const name of [...recordings, 'at44100.flac']) {
      const wavName = name.endsWith('.flac') ? 'at44100.wav' : name;
      const cli = run('--read', '-f', wavName);
      const expected = lines(cli.stdout);
      await upload(page, '#read-files', path.join(scratch, name));
      await page.waitForFunction(() => document.querySelector('#read-status').textContent === 'Done.');
      const entries = await entriesOf(page, '#read-results');
      if (expected.length === 0) {
        // The program's warning, without its own name, and with the page's
        // own way to play a tape file.
        assert.equal(entries.length, 1);
        assert.equal(entries[0].line, cli.stderr.trim().replace(/^mkrks: /, '')
          .replace('(--wav plays it)', '(Play into the machine plays it)'), name);
        continue;
      }
      const stem = name.replace(/\.[^.]*$/, '');
      assert.deepEqual(entries.map((entry) => entry.line),
                       expected.map((line) => line.replace(`${wavName.slice(0, -4)}`, stem)), name);
      for (const entry of entries) {
        const written = readScratch(entry.name.replace(stem, wavName.slice(0, -4)));
        assert.ok(entry.bytes.equals(written), `${name}: ${entry.name} as the program writes it`);
      }
      assert.ok(entries.every((entry) => entry.ok === 'ok'), `${name}: every tape ok`);
      assert.ok(entries.every((entry) => entry.svg === null), `${name}: no picture of a sound tape`);
    }
    // The layouts the machine's own software writes, as the program writes
    // them: named tapes, a tape file with no sum, a BASIC program, and
    // several in one recording; and with the Monitor's verdict asked, as
    // --read --monitor gives it, on recordings at other speeds too.
    scratchFile('nosum.rks', readScratch('two.rks').subarray(0, -2));
    scratchFile('prog.rks', Buffer.concat([Buffer.from([0xD3, 0xD3, 0xD3, 0x41]), randomBytes(80, 21).map((b) => b | 1), Buffer.alloc(3)]));
    run('--wav', '--layout', 'monitor-named', '--name', 'GAME', '-o', 'game.wav', 'two.rks');
    run('--csw', '--layout', 'commander', '--name', 'XONIX.COM', '-o', 'xonix.csw', 'two.rks');
    run('--wav', '--layout', 'tape-utility', '--name', 'TAPE.BAS', '--rate', '22050', '-o', 'utility.wav', 'one.rks');
    run('--wav', '--rate', '44000', 'nosum.rks', 'prog.rks');
    sox('game.wav', 'gap.wav', 'prog.wav', 'gap.wav', 'two.wav', 'gap.wav', 'nosum.wav', 'several.wav');
    sox('game.wav', 'slow.wav', 'gain', '-3', 'speed', '0.85');
    const layouts = ['game.wav', 'xonix.csw', 'utility.wav', 'nosum.wav', 'prog.wav', 'several.wav'];
    for (const [name, monitor] of [...layouts.map((name) => [name, false]),
                                   ...['game.wav', 'slow.wav', 'dull.wav', 'nosum.wav', 'several.wav'].map((name) => [name, true])]) {
      const cli = run('--read', '-f', ...(monitor ? ['--monitor'] : []), name);
      const expected = lines(cli.stdout);
      if (monitor !== await page.$eval('#read-monitor', (box) => box.checked)) await page.click('#read-monitor');
      await upload(page, '#read-files', path.join(scratch, name));
      await page.waitForFunction(() => document.querySelector('#read-status').textContent === 'Done.');
      const entries = await entriesOf(page, '#read-results', expected.length);
      assert.deepEqual(entries.map((entry) => entry.line), expected, `${name}${monitor ? ' --monitor' : ''}`);
      for (const entry of entries) {
        assert.ok(entry.bytes.equals(readScratch(entry.name)), `${name}: ${entry.name} as the program writes it`);
        assert.equal(entry.ok, entry.line.includes(' ok; ') ? 'ok' : 'bad', entry.line);
        assert.equal(entry.svg, null, `${entry.line}: nothing to picture`);
      }
      assert.equal(cli.status, entries.every((entry) => entry.ok === 'ok') ? 0 : 1, name);
    }
    const several = lines(run('--read', '-f', 'several.wav').stdout);
    assert.deepEqual(several.map((line) => line.replace(/^[^ ]+ /, '').replace(/[,;].*/, '')),
                     ['named "GAME" (the Monitor)', 'BASIC program "A"', 'start 8000 end 818F length 400 checksum D3FE ok',
                      'start 8000 end 818F length 400 checksum D3FE no sum (every bit clean'],
                     several.join('\n'));
    assert.match(several[0], / ok; /);
    assert.match(lines(run('--read', '-f', '--monitor', 'slow.wav').stdout)[0], /the Monitor does not load it at its read constant 3C; R [0-9A-F]+ would/);
    await page.click('#read-monitor');
    const cli = lines(run('--read', '-f', '--picture', 'drop.wav').stdout);
    await upload(page, '#read-files', path.join(scratch, 'drop.wav'));
    await page.waitForFunction(() => document.querySelector('#read-status').textContent === 'Done.');
    const [dropEntry] = await entriesOf(page, '#read-results');
    assert.equal(`${dropEntry.line}; pictured in drop.svg`, cli[0]);
    assert.equal(dropEntry.ok, 'bad');
    assert.equal(dropEntry.svg, readScratch('drop.svg').toString('utf8'), 'the picture --picture draws');
    assert.ok(await page.$eval('#read-results img.picture', (picture) => picture.complete && picture.naturalWidth > 0),
              'the picture shows');
    assert.ok(await page.$eval('#read-results img.picture', (picture) => picture.alt.includes('drop.rks')));
    // A stereo recording the browser decodes, the tape in its second
    // channel and silence in its first: read from that channel, and drawn
    // from it, as the program reads and draws the same samples in a WAV file.
    sox('drop.wav', '-r', '44100', '-c', '2', 'right.wav', 'remix', '0', '1');
    sox('right.wav', 'right.flac');
    const right = lines(run('--read', '-f', '--picture', 'right.wav').stdout);
    assert.equal(right.length, 1, right.join('\n'));
    await upload(page, '#read-files', path.join(scratch, 'right.flac'));
    await page.waitForFunction(() => document.querySelector('#read-status').textContent === 'Done.');
    const [rightEntry, ...moreRight] = await entriesOf(page, '#read-results');
    assert.equal(moreRight.length, 0);
    assert.equal(`${rightEntry.line}; pictured in right.svg`, right[0], 'the tape of the second channel');
    assert.ok(rightEntry.bytes.equals(readScratch('right.rks')), 'right.rks as the program writes it');
    const drawn = (svg) => svg.match(/>byte \d+ = [0-9A-F]{2}</g) ?? [];
    const expectedBytes = drawn(readScratch('right.svg').toString('utf8'));
    assert.ok(expectedBytes.length > 0, 'the program draws the bytes where the reading went wrong');
    assert.deepEqual(drawn(rightEntry.svg), expectedBytes, 'the picture drawn from the second channel');
    // Shown at its full size in the page, it scrolls in its frame: the page grows no wider.
    await page.click('#read-results button.show-whole');
    const shown = await page.$eval('#read-results img.picture', (picture) =>
      ({ width: picture.clientWidth, natural: picture.naturalWidth,
         page: document.documentElement.scrollWidth, screen: window.innerWidth }));
    assert.equal(shown.width, shown.natural);
    assert.ok(shown.page <= shown.screen, `the page is ${shown.page} pixels wide`);
    // A long reading shows how far it is, and stops when cancelled; the next one reads.
    sox('-n', '-r', '44000', '-b', '16', '-c', '2', 'long.wav', 'synth', '1200', 'whitenoise', 'vol', '0.3');
    await upload(page, '#read-files', path.join(scratch, 'long.wav'));
    await page.waitForFunction(() => /^Reading long\.wav: \d+%$/.test(document.querySelector('#read-status').textContent));
    await page.click('#read-cancel');
    await page.waitForFunction(() => document.querySelector('#read-status').textContent.startsWith('Cancelled'));
    assert.equal(await page.$eval('#read-status', (status) => status.textContent),
                 'Cancelled: long.wav and what followed it were not read.');
    assert.ok(await page.$eval('#read-cancel', (button) => button.hidden));
    await upload(page, '#read-files', path.join(scratch, 'clean.wav'));
    await page.waitForFunction(() => document.querySelector('#read-status').textContent === 'Done.');
    assert.deepEqual((await entriesOf(page, '#read-results')).map((entry) => entry.line),
                     lines(run('--read', '-f', 'clean.wav').stdout));
    await close();
  },

  // A recording as it is made: Chromium's fake capture device plays a WAV
  // file into the page's input, over and over: a tape, then a silence far
  // longer than the time the tape must take to appear. Each tape must be
  // told in the silence after it, not when the next pass of the file comes:
  // the page's own meter counts the passes heard, and the tape's line says
  // where in the stream it was. The capture runs in real time, and a busy
  // machine may lose some of it: a tape heard with bits in doubt is never
  // ok, and the next pass is heard, up to three.
  async live() {
    scratchFile('live-tape.obj', randomBytes(600, 13));
    run('live-tape.obj', '4000');
    run('--wav', '--rate', '48000', 'live-tape.rks');
    sox('-n', '-r', '48000', '-b', '16', '-c', '1', 'hush.wav', 'trim', '0', '1');
    sox('-n', '-r', '48000', '-b', '16', '-c', '1', 'silence.wav', 'trim', '0', '60');
    sox('hush.wav', 'live-tape.wav', 'silence.wav', 'capture.wav');
    const pass = (readScratch('capture.wav').length - 44) / 2 / 48000;
    const { page, close } = await openPage([
      '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
      `--use-file-for-fake-audio-capture=${path.join(scratch, 'capture.wav')}`,
    ]);
    // Each tape told is noted with the passes heard so far: a pass is
    // heard when the meter rises out of the silence.
    await page.evaluate(() => {
      const passes = { heard: 0, told: [] };
      window.livePasses = passes;
      let loud = false;
      setInterval(() => {
        const level = document.querySelector('#live-meter').value;
        if (!loud && level > -20) passes.heard++;
        loud = level > -20 || (loud && level > -50);
      }, 20);
      new MutationObserver(() => {
        const count = document.querySelectorAll('#live-results li').length;
        while (passes.told.length < count) passes.told.push(passes.heard);
      }).observe(document.querySelector('#live-results'), { childList: true });
    });
    await page.click('#live-monitor');
    await page.click('#live-start');
    const check = lines(run('--check', 'live-tape.rks').stdout)[0].replace('live-tape.rks', 'live.rks');
    scratchFile('heard.wav', readScratch('live-tape.wav'));
    const verdict = lines(run('--read', '--monitor', 'heard.wav').stdout)[0].replace(/.*(; the Monitor )/, '$1');
    // The pass of the stream a tape's line places it in.
    const passOf = (line) => {
      const [, minutes, seconds] = line.match(/; (\d+):(\d+\.\d+) to /);
      return Math.round((Number(minutes) * 60 + Number(seconds) - 1) / pass) + 1;
    };
    let exact = null;
    let looked = 0;
    for (let heard = 1; heard <= 3 && !exact; heard++) {
      // Until a tape is told ok, or the next pass is heard.
      await page.waitForFunction((n) => window.livePasses.heard > n || document.querySelector('#live-results li.ok'),
                                 { timeout: 300000, polling: 200 }, heard);
      const told = await entriesOf(page, '#live-results', 0);
      const when = await page.evaluate(() => window.livePasses.told);
      assert.ok(told.length > looked, `pass ${heard}: its tape told`);
      for (; looked < told.length; looked++) {
        const entry = told[looked];
        assert.equal(passOf(entry.line), heard, `${entry.line}: the tape of pass ${heard}`);
        assert.equal(when[looked], heard, `${entry.line}: told in the silence after it`);
        if (entry.ok !== 'ok') continue;
        assert.ok(entry.bytes.equals(readScratch('live-tape.rks')), `${entry.line}: ok, and the tape played`);
        exact = entry;
      }
    }
    assert.ok(exact, 'a tape heard whole in three passes');
    console.log(`page live: the tape heard whole in pass ${passOf(exact.line)} of ${looked} tapes told`);
    await page.click('#live-stop');
    await page.waitForFunction(() => document.querySelector('#live-status').textContent.startsWith('Stopped'));
    assert.match(exact.name, /^live(-\d+)?\.rks$/);
    assert.ok(exact.line.startsWith(`${check.replace('live.rks', exact.name)}; `), exact.line);
    assert.ok(exact.line.endsWith(verdict), `${exact.line}: the Monitor's verdict, as --read --monitor gives it`);
    // The tapes read stay when the listening stops.
    assert.ok((await entriesOf(page, '#live-results')).length >= 1);
    await close();
  },

  // At phone and desktop width: nothing wider than the screen, every control
  // labelled, and a picture of each to look at.
  async screens() {
    scratchFile('hello.obj', readFileSync(new URL('../../examples/hello.obj', import.meta.url)));
    for (const [name, viewport] of [['phone', { width: 390, height: 844, isMobile: true }],
                                    ['desktop', { width: 1280, height: 900 }]]) {
      const { page, close } = await openPage([], viewport);
      await page.type('#convert-address', '4000');
      await upload(page, '#convert-file', path.join(scratch, 'hello.obj'));
      await entriesOf(page, '#convert-results');
      const width = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= viewport.width, `${name}: ${width} pixels wide`);
      const unlabelled = await page.$$eval('input, select, button', (controls) => controls
        .filter((control) => (control.labels?.length ?? 0) === 0 && !control.textContent.trim() &&
                             !control.getAttribute('aria-label'))
        .map((control) => control.id));
      assert.deepEqual(unlabelled, [], `${name}: controls without a label`);
      const names = await page.$$eval('button', (buttons) =>
        buttons.map((button) => button.getAttribute('aria-label') ?? button.textContent.trim()));
      assert.deepEqual(names.filter((text, i) => names.indexOf(text) !== i), [], `${name}: buttons of one name`);
      const small = await page.$$eval('input, select, button, a', (controls) => controls
        .filter((control) => control.getClientRects().length > 0)
        .map((control) => ({ id: control.id || control.textContent, box: control.getBoundingClientRect() }))
        .filter(({ box }) => box.width < 24 || box.height < 24)
        .map(({ id, box }) => `${id} ${box.width}x${box.height}`));
      assert.deepEqual(small, [], `${name}: targets under 24 pixels`);
      // The page's policy lets WebAssembly be compiled (the page works), and
      // no text be run as script: a script of its own tries.
      assert.equal(await page.evaluate(() => new Promise((resolve) => {
        const script = document.createElement('script');
        script.src = URL.createObjectURL(new Blob([`
          try { window.evalTried = typeof new Function('return 1'); } catch (error) { window.evalTried = error.name; }`],
        { type: 'text/javascript' }));
        script.onload = () => resolve(window.evalTried);
        document.head.append(script);
      })), 'EvalError');
      await page.screenshot({ path: path.join(scratch, `${name}.png`), fullPage: true });
      await close();
    }
  },
};

if (!parts[part]) throw new Error(`no part ${part}`);
await parts[part]();
console.log(`page ${part}: passed`);
