// The page's worker: runs mkrks' jobs in the module, away from the page, so
// that a long read never holds the page up. Each message names a job; the
// answer carries its id and the entries the job made.

/* global createMkrks, FileReaderSync */
'use strict';

const ready = createMkrks();
ready.then(() => self.postMessage({ ready: true }));

function withText(module, text, use) {
  const size = module.lengthBytesUTF8(text) + 1;
  const pointer = module._mk_alloc(size);
  module.stringToUTF8(text, pointer, size);
  try {
    return use(pointer);
  } finally {
    module._mk_free(pointer);
  }
}

function withBytes(module, bytes, use) {
  const pointer = module._mk_alloc(bytes.length);
  module.HEAPU8.set(bytes, pointer);
  try {
    return use(pointer);
  } finally {
    module._mk_free(pointer);
  }
}

/** The entries the module made, taken out of it: a name, a line and bytes each. */
function takeEntries(module, from = 0) {
  const entries = [];
  for (let i = from; i < module._mk_count(); i++) {
    const at = module._mk_bytes(i);
    entries.push({
      name: module.UTF8ToString(module._mk_name(i)),
      line: module.UTF8ToString(module._mk_line(i)),
      bytes: module.HEAPU8.slice(at, at + module._mk_size(i)).buffer,
      ok: module._mk_ok(i) === 1,
      picture: module.UTF8ToString(module._mk_picture(i)),
      pictureName: module.UTF8ToString(module._mk_picture_name(i)),
    });
  }
  return entries;
}

/** Tells the page, now and then, how much of the job `id` is done. */
function progressTeller(id) {
  let told = -1;
  return (part) => {
    const percent = Math.floor(part * 100);
    if (percent === told) return;
    told = percent;
    self.postMessage({ id, progress: part });
  };
}

const jobs = {
  convert(module, { name, bytes, address }) {
    withText(module, name, (namePointer) =>
      withText(module, address, (addressPointer) =>
        withBytes(module, new Uint8Array(bytes), (data) =>
          module._mk_convert(namePointer, data, bytes.byteLength, addressPointer))));
  },
  check(module, { name, bytes, loaders, fix }) {
    withText(module, name, (namePointer) =>
      withBytes(module, new Uint8Array(bytes), (data) =>
        module._mk_check(namePointer, data, bytes.byteLength, loaders ? 1 : 0, fix ? 1 : 0)));
  },
  // The sound, and where its samples lie in it.
  wav(module, { name, bytes, rate, level, invert, soft, monitor }) {
    withText(module, name, (namePointer) =>
      withText(module, rate, (ratePointer) =>
        withText(module, level, (levelPointer) =>
          withBytes(module, new Uint8Array(bytes), (data) =>
            module._mk_wav(namePointer, data, bytes.byteLength, ratePointer, levelPointer,
                           invert ? 1 : 0, soft ? 1 : 0, monitor ? 1 : 0)))));
    return {
      samples: { offset: module._mk_sound_offset(), count: module._mk_sound_count(), rate: module._mk_sound_rate() },
    };
  },
  csw(module, { name, bytes, rate, invert }) {
    withText(module, name, (namePointer) =>
      withText(module, rate, (ratePointer) =>
        withBytes(module, new Uint8Array(bytes), (data) =>
          module._mk_csw(namePointer, data, bytes.byteLength, ratePointer, invert ? 1 : 0))));
  },
  // A WAV file, read piece by piece from the file itself.
  readWav(module, { id, name, file, monitor }) {
    const reader = new FileReaderSync();
    const tell = progressTeller(id);
    module.pullBytes = (offset, count) => {
      tell(offset / file.size);
      try {
        return new Uint8Array(reader.readAsArrayBuffer(file.slice(offset, offset + count)));
      } catch {
        throw new Error('cannot be read: it changed or went away since it was chosen; choose it again');
      }
    };
    return withText(module, name, (namePointer) => module._mk_read_wav(namePointer, file.size, monitor ? 1 : 0));
  },
  // A recording the browser decoded: one array of samples for each channel.
  readSamples(module, { id, name, rate, channels, monitor }) {
    const frames = channels[0].length;
    const tell = progressTeller(id);
    module.pullFrames = (first, count) => {
      tell(first / frames);
      const out = new Float32Array(count);
      const width = channels.length;
      for (let i = 0; i < count; i++) out[i] = channels[i % width][first + Math.floor(i / width)];
      return out;
    };
    withText(module, name, (namePointer) =>
      module._mk_read_samples(namePointer, rate, channels.length, frames, monitor ? 1 : 0));
  },
  liveStart(module, { name, rate, monitor }) {
    withText(module, name, (namePointer) => module._mk_live_start(namePointer, rate, monitor ? 1 : 0));
  },
  liveAdd(module, { samples }) {
    const data = new Float32Array(samples);
    const pointer = module._mk_alloc(data.byteLength);
    module.HEAPF32.set(data, pointer >> 2);
    module._mk_live_add(pointer, data.length);
    module._mk_free(pointer);
  },
  liveFinish(module) {
    module._mk_live_finish();
  },
};

// Live entries go on from where the recording started: the module keeps
// them all until the next job clears them.
let liveTold = 0;

self.onmessage = async ({ data: message }) => {
  const module = await ready;
  const live = message.job.startsWith('live');
  if (!live || message.job === 'liveStart') {
    module._mk_clear();
    liveTold = 0;
  }
  let answer;
  try {
    answer = jobs[message.job](module, message) ?? 0;
  } catch (error) {
    self.postMessage({ id: message.id, error: error instanceof Error ? error.message : String(error) });
    return;
  }
  // A job answers with its status, or with more.
  const more = typeof answer === 'number' ? { status: answer } : { status: 0, ...answer };
  const entries = takeEntries(module, live ? liveTold : 0);
  if (live) liveTold += entries.length;
  self.postMessage({ id: message.id, ...more, entries }, entries.map((entry) => entry.bytes));
};
