// Writes the worker's script: the module and the worker's own code, as one
// text that the page starts its worker from.
import { readFileSync, writeFileSync } from 'node:fs';

const [moduleFile, workerFile, output] = process.argv.slice(2);
const source = readFileSync(moduleFile, 'utf8') + '\n' + readFileSync(workerFile, 'utf8');
writeFileSync(output, `// Generated from the module and worker.js.\nself.mkrksWorkerSource = ${JSON.stringify(source)};\n`);
