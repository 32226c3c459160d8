// The page: its controls, and the jobs they hand to the worker, which runs
// them in mkrks' own code. Nothing here leaves this computer.

'use strict';

const $ = (id) => document.getElementById(id);

// The worker is started from its own text, which worker.js holds: a page
// opened from disk may not load a worker from a file.
const workerSource = URL.createObjectURL(new Blob([self.mkrksWorkerSource], { type: 'text/javascript' }));
const waiting = new Map();
let lastId = 0;

// A worker for each lane of jobs, so that a reading that is cancelled
// stops nothing else: conversions, checks and sounds; recordings; live.
const lanes = new Map();

function startWorker(lane) {
  const worker = new Worker(workerSource);
  worker.onmessage = ({ data }) => {
    if (data.ready) {
      if (lane === 'tape') {
        // The page can do its work from here on.
        performance.mark('mkrks-ready');
        document.documentElement.dataset.ready = '';
      }
      return;
    }
    const job = waiting.get(data.id);
    if (data.progress !== undefined) {
      job.onProgress?.(data.progress);
      return;
    }
    waiting.delete(data.id);
    if (data.error) job.reject(new Error(data.error));
    else job.resolve(data);
  };
  lanes.set(lane, worker);
  return worker;
}

const laneOf = (job) => (job.startsWith('live') ? 'live' : job.startsWith('read') ? 'recording' : 'tape');

/** Runs a job in its lane's worker; resolves to its status and entries. */
function run(job, fields = {}, transfer = [], onProgress = null) {
  const id = ++lastId;
  const lane = laneOf(job);
  const worker = lanes.get(lane) ?? startWorker(lane);
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject, onProgress, lane });
    worker.postMessage({ id, job, ...fields }, transfer);
  });
}

/** Stops every job of `lane` at once; each ends with a Cancelled error. */
function cancelLane(lane) {
  lanes.get(lane)?.terminate();
  lanes.delete(lane);
  for (const [id, job] of waiting) {
    if (job.lane !== lane) continue;
    waiting.delete(id);
    job.reject(new Cancelled());
  }
}

class Cancelled extends Error {
  constructor() {
    super('cancelled');
  }
}

startWorker('tape');

/** The bytes of a chosen file, or an error that says in words why there are none. */
async function fileBytes(file) {
  try {
    return await file.arrayBuffer();
  } catch {
    throw new Error('cannot be read: it changed or went away since it was chosen; choose it again');
  }
}

/** The files a control holds, taken out of it, so that choosing the same ones again is a choice too. */
function takeFiles(input) {
  const files = [...input.files];
  input.value = '';
  return files;
}

function downloadLink(name, bytes, text = `Download ${name}`) {
  const link = document.createElement('a');
  link.className = 'download';
  link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  link.download = name;
  link.textContent = text;
  return link;
}

// Each list shows the answer to the last request only: an earlier one that
// ends later is dropped.
const turns = new Map();

/** Empties `list` for a new request; returns a test of whether it is still the last. */
function clearResults(list) {
  const turn = (turns.get(list) ?? 0) + 1;
  turns.set(list, turn);
  for (const link of list.querySelectorAll('a[href^="blob:"]')) URL.revokeObjectURL(link.href);
  for (const picture of list.querySelectorAll('img[src^="blob:"]')) URL.revokeObjectURL(picture.src);
  list.replaceChildren();
  return () => turns.get(list) === turn;
}

/** Shows an entry's line, and a download of its bytes where it has any. */
function showEntry(list, entry) {
  const item = document.createElement('li');
  item.className = entry.ok ? 'ok' : 'bad';
  const line = document.createElement('p');
  line.className = 'line';
  line.textContent = entry.line;
  item.append(line);
  if (entry.bytes.byteLength > 0) item.append(downloadLink(entry.name, entry.bytes));
  if (entry.picture) {
    // Where the reading went wrong, drawn by the reader.
    const name = entry.pictureName;
    const svg = new Blob([entry.picture], { type: 'image/svg+xml' });
    const picture = document.createElement('img');
    picture.className = 'picture';
    picture.src = URL.createObjectURL(svg);
    picture.alt = `Where the reading of ${entry.name} went wrong`;
    // A tab of its own would take the page's style rules, which refuse the
    // picture's own: it is shown at its full size here instead, scrolled.
    const whole = document.createElement('button');
    whole.type = 'button';
    whole.className = 'show-whole';
    whole.textContent = 'Show at full size';
    whole.setAttribute('aria-expanded', 'false');
    const frame = document.createElement('div');
    frame.className = 'picture-frame';
    frame.append(picture);
    whole.addEventListener('click', () => {
      const shown = frame.classList.toggle('whole');
      whole.setAttribute('aria-expanded', String(shown));
      whole.textContent = shown ? 'Fit to the page' : 'Show at full size';
    });
    item.append(' ', downloadLink(name, svg, `Download the picture ${name}`), ' ', whole, frame);
  }
  list.append(item);
  return item;
}

function showError(list, name, error) {
  showEntry(list, { name, line: `${name}: ${error.message}`, bytes: new ArrayBuffer(0), ok: false });
}

/** A line of the page's own, where there is no file to name. */
function showNote(list, text) {
  const item = document.createElement('li');
  item.className = 'note';
  const line = document.createElement('p');
  line.className = 'line';
  line.textContent = text;
  item.append(line);
  list.append(item);
}

// Dropping files on a job hands them to its file control.
for (const section of document.querySelectorAll('.job')) {
  const input = section.querySelector('input[type="file"]');
  if (!input) continue;
  section.addEventListener('dragover', (event) => {
    event.preventDefault();
    section.classList.add('dragging');
  });
  section.addEventListener('dragleave', () => section.classList.remove('dragging'));
  section.addEventListener('drop', (event) => {
    event.preventDefault();
    section.classList.remove('dragging');
    input.files = event.dataTransfer.files;
    input.dispatchEvent(new Event('change'));
  });
}

// Convert ------------------------------------------------------------------

// The object files chosen last: each is converted, again on each request.
let convertFiles = [];

async function convert() {
  const list = $('convert-results');
  const current = clearResults(list);
  if (convertFiles.length === 0) {
    showNote(list, 'Choose or drop an object file first.');
    return;
  }
  for (const file of convertFiles) {
    try {
      const bytes = await fileBytes(file);
      const { entries } = await run('convert', { name: file.name, bytes, address: $('convert-address').value });
      if (!current()) return;
      for (const entry of entries) {
        showEntry(list, entry);
        if (entry.bytes.byteLength > 0) choosePlayTape(entry.name, entry.bytes);
      }
    } catch (error) {
      if (!current()) return;
      showError(list, file.name, error);
    }
  }
}

$('convert-file').addEventListener('change', () => {
  convertFiles = takeFiles($('convert-file'));
  convert();
});
$('convert-run').addEventListener('click', convert);
$('convert-address').addEventListener('keydown', (event) => {
  if (event.key === 'Enter') convert();
});

// Check --------------------------------------------------------------------

$('check-files').addEventListener('change', async () => {
  const list = $('check-results');
  const current = clearResults(list);
  for (const file of takeFiles($('check-files'))) {
    try {
      const { entries } = await run('check', {
        name: file.name, bytes: await fileBytes(file), loaders: $('check-loaders').checked,
        fix: $('check-fix').checked,
      });
      if (!current()) return;
      for (const entry of entries) showEntry(list, entry);
    } catch (error) {
      showError(list, file.name, error);
    }
  }
});

// Play ---------------------------------------------------------------------

const play = { tape: null, sound: null, context: null, source: null, started: 0, frame: 0, turn: 0 };

/** The sound's options, as the user wrote them: the module takes them as --wav does, or says why not. */
function soundOptions() {
  return {
    level: $('play-level').value, rate: $('play-rate').value,
    invert: $('play-invert').checked, soft: $('play-shape').value === 'soft',
    monitor: $('play-monitor').checked,
  };
}

function choosePlayTape(name, bytes) {
  play.tape = { name, bytes: bytes.slice(0) };
  makeSound();
}

/** Makes the sound of the chosen tape, as --wav would write it. */
async function makeSound() {
  const turn = ++play.turn;
  stopPlaying();
  play.sound = null;
  $('play-start').disabled = true;
  const link = $('play-download');
  for (const download of [link, $('play-csw')]) {
    if (download.href) URL.revokeObjectURL(download.href);
    download.hidden = true;
  }
  $('play-csw-why').hidden = true;
  $('play-verdict').hidden = true;
  if (!play.tape) return;
  const options = soundOptions();
  let entry;
  let verdict;
  let samples;
  try {
    ({ entries: [entry, verdict], samples } = await run('wav', { name: play.tape.name, bytes: play.tape.bytes.slice(0), ...options }));
  } catch {
    if (turn === play.turn) $('play-tape').textContent = `${play.tape.name}: its sound could not be made: the browser gave the page too little memory for it.`;
    return;
  }
  if (turn !== play.turn) return;
  $('play-tape').textContent = entry.line;
  if (verdict) {
    $('play-verdict').textContent = verdict.line;
    $('play-verdict').hidden = false;
  }
  if (entry.bytes.byteLength === 0) return;
  makeCsw(turn, options);
  play.sound = { name: entry.name, bytes: entry.bytes, rate: samples.rate, samples };
  link.href = URL.createObjectURL(new Blob([entry.bytes], { type: 'audio/wav' }));
  link.download = entry.name;
  link.textContent = `Download ${entry.name}`;
  link.hidden = false;
  $('play-start').disabled = false;
  showProgress(null);
}

/** Offers the chosen tape's CSW file, as --csw writes it, or says why there is none. */
async function makeCsw(turn, { rate, invert }) {
  let entry;
  try {
    ({ entries: [entry] } = await run('csw', { name: play.tape.name, bytes: play.tape.bytes.slice(0), rate, invert }));
  } catch {
    return;
  }
  if (turn !== play.turn) return;
  if (entry.bytes.byteLength === 0) {
    $('play-csw-why').textContent = entry.line;
    $('play-csw-why').hidden = false;
    return;
  }
  const link = $('play-csw');
  link.href = URL.createObjectURL(new Blob([entry.bytes], { type: 'application/octet-stream' }));
  link.download = entry.name;
  link.textContent = `Download ${entry.name}`;
  link.hidden = false;
}

/** The sound's samples, 16-bit where the module says they lie, in an audio buffer of `context`. */
function soundBuffer(context) {
  const { offset, count } = play.sound.samples;
  const samples = new Int16Array(play.sound.bytes, offset, count);
  const buffer = context.createBuffer(1, count, play.sound.rate);
  const channel = buffer.getChannelData(0);
  for (let i = 0; i < count; i++) channel[i] = samples[i] / 32768;
  return buffer;
}

function playSound(context) {
  const source = context.createBufferSource();
  source.buffer = soundBuffer(context);
  source.connect(context.destination);
  source.start();
  return source;
}

function timeText(seconds) {
  const whole = Math.max(0, Math.ceil(seconds));
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor(whole / 60) % 60;
  const rest = `${String(whole % 60).padStart(2, '0')}`;
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, '0')}:${rest}` : `${minutes}:${rest}`;
}

/** Shows how far the sound has played: `played` seconds, or null before it plays. */
function showProgress(played) {
  const duration = play.sound.samples.count / play.sound.rate;
  $('play-progress').value = played === null ? 0 : Math.min(1, played / duration);
  $('play-left').textContent = played === null ? `${timeText(duration)} to play`
    : played >= duration ? 'played' : `${timeText(duration - played)} left`;
}

function stopPlaying() {
  if (play.source) {
    play.source.onended = null;
    play.source.stop();
    play.source = null;
  }
  cancelAnimationFrame(play.frame);
  $('play-stop').disabled = true;
  $('play-start').disabled = !play.sound;
}

$('play-start').addEventListener('click', async () => {
  play.context ??= new AudioContext();
  await play.context.resume();
  stopPlaying();
  try {
    play.source = playSound(play.context);
  } catch {
    $('play-tape').textContent = `${play.sound.name}: this browser cannot play a sound this long.`;
    return;
  }
  play.started = play.context.currentTime;
  play.source.onended = () => {
    stopPlaying();
    showProgress(Infinity);
  };
  $('play-start').disabled = true;
  $('play-stop').disabled = false;
  const tick = () => {
    showProgress(play.context.currentTime - play.started);
    play.frame = requestAnimationFrame(tick);
  };
  tick();
});

$('play-stop').addEventListener('click', () => {
  stopPlaying();
  showProgress(null);
});

$('play-file').addEventListener('change', async () => {
  const [file] = takeFiles($('play-file'));
  if (!file) return;
  try {
    choosePlayTape(file.name, await fileBytes(file));
  } catch (error) {
    $('play-tape').textContent = `${file.name}: ${error.message}`;
  }
});
for (const id of ['play-level', 'play-rate', 'play-shape', 'play-invert', 'play-monitor']) {
  $(id).addEventListener('change', makeSound);
}

// Read ---------------------------------------------------------------------

/** Reads a recording: a WAV file as the program does, else as this browser decodes it. */
async function readRecording(file, onProgress) {
  const monitor = $('read-monitor').checked;
  const { status, entries } = await run('readWav', { name: file.name, file, monitor }, [], onProgress);
  if (status === 0) return entries;
  let audio;
  try {
    const context = new OfflineAudioContext(1, 1, 44100);
    audio = await context.decodeAudioData(await fileBytes(file));
  } catch {
    return entries;  // what the WAV reader said of it
  }
  const channels = [];
  for (let i = 0; i < audio.numberOfChannels; i++) channels.push(audio.getChannelData(i));
  const read = await run('readSamples', { name: file.name, rate: audio.sampleRate, channels, monitor },
                         channels.map((channel) => channel.buffer), onProgress);
  return read.entries;
}

$('read-files').addEventListener('change', async () => {
  const list = $('read-results');
  const status = $('read-status');
  const current = clearResults(list);
  const files = takeFiles($('read-files'));
  $('read-cancel').hidden = false;
  for (const [index, file] of files.entries()) {
    const which = files.length > 1 ? ` (${index + 1} of ${files.length})` : '';
    status.textContent = `Reading ${file.name}${which}…`;
    const onProgress = (part) => {
      if (current()) status.textContent = `Reading ${file.name}${which}: ${Math.floor(part * 100)}%`;
    };
    try {
      const entries = await readRecording(file, onProgress);
      if (!current()) return;
      for (const entry of entries) showEntry(list, entry);
    } catch (error) {
      if (!current()) return;
      if (error instanceof Cancelled) {
        status.textContent = `Cancelled: ${file.name} and what followed it were not read.`;
        $('read-cancel').hidden = true;
        return;
      }
      showError(list, file.name, error);
    }
  }
  if (!current()) return;
  status.textContent = 'Done.';
  $('read-cancel').hidden = true;
});

$('read-cancel').addEventListener('click', () => cancelLane('recording'));

// Read live ----------------------------------------------------------------

const live = { stream: null, context: null, tap: null, peak: -60, count: 0, queue: Promise.resolve() };

function showLevel(samples) {
  let peak = 0;
  for (const sample of samples) peak = Math.max(peak, Math.abs(sample));
  const db = peak > 0 ? Math.max(-60, 20 * Math.log10(peak)) : -60;
  // The meter falls back slowly, so that a peak can be seen.
  live.peak = Math.max(db, live.peak - 1.5);
  $('live-meter').value = live.peak;
  $('live-level').textContent = peak >= 0.999 ? 'too loud: clipping' : `${Math.round(live.peak)} dB`;
}

function showLiveEntries({ entries }) {
  for (const entry of entries) showEntry($('live-results'), entry);
  live.count += entries.length;
  if (entries.length > 0) $('live-status').textContent = `Listening: ${live.count} tape files so far.`;
}

$('live-start').addEventListener('click', async () => {
  const status = $('live-status');
  try {
    live.stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
  } catch (error) {
    status.textContent = `No input: ${error.message}`;
    return;
  }
  clearResults($('live-results'));
  live.count = 0;
  live.context = new AudioContext();
  const input = live.context.createMediaStreamSource(live.stream);
  // A script processor, though old, is what a page opened from disk may
  // use: it cannot load an audio worklet's module. Its output is silence.
  // The left channel is read, or the only one: a mix of two could cancel.
  // Its largest buffer, a third of a second, lets the page be that late
  // on a busy machine before input is lost.
  live.tap = live.context.createScriptProcessor(16384, 2, 1);
  input.connect(live.tap);
  live.tap.connect(live.context.destination);
  live.queue = run('liveStart', { name: 'live.wav', rate: live.context.sampleRate, monitor: $('live-monitor').checked });
  live.tap.onaudioprocess = ({ inputBuffer }) => {
    const samples = inputBuffer.getChannelData(0).slice();
    showLevel(samples);
    live.queue = live.queue.then(() => run('liveAdd', { samples: samples.buffer }, [samples.buffer]))
      .then(showLiveEntries);
  };
  status.textContent = `Listening at ${live.context.sampleRate} samples a second.`;
  $('live-start').disabled = true;
  $('live-stop').disabled = false;
});

$('live-stop').addEventListener('click', async () => {
  live.tap.onaudioprocess = null;
  for (const track of live.stream.getTracks()) track.stop();
  await live.context.close();
  $('live-stop').disabled = true;
  await live.queue;
  showLiveEntries(await run('liveFinish'));
  $('live-status').textContent = `Stopped: ${live.count} tape files read.`;
  $('live-meter').value = -60;
  $('live-level').textContent = 'no input';
  $('live-start').disabled = false;
});

// For tests and for a check by ear: the sound as the page plays it,
// rendered offline at its own rate.
window.mkrks = {
  async renderPlayback() {
    const context = new OfflineAudioContext(1, play.sound.samples.count, play.sound.rate);
    playSound(context);
    return (await context.startRendering()).getChannelData(0);
  },
};
