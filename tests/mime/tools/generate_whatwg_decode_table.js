#!/usr/bin/env node
// Writes tests/data/mime/whatwg-decode-table.tsv: for each of the 44
// charsets, byte inputs and the UTF-8 text the reference decoder gives.
//
// Run once, from a scratch directory holding the npm package
// text-encoding (the Encoding Standard's reference polyfill with the
// standard's index tables; Node's own TextDecoder is not exact):
//   cd "$(mktemp -d)" && npm install text-encoding@0.7.0 &&
//   NODE_PATH=$PWD/node_modules node \
//     /path/to/tests/mime/tools/generate_whatwg_decode_table.js > table.tsv
// The three charsets outside that standard take their expected output
// from their definitions: "utf-8" passes bytes through, "iso-8859-1" maps
// each byte to the same code point, and "cp850", "utf-7" and "hz-gb-2312"
// come from Python's codecs on inputs where every decoder agrees;
// "replacement" follows the standard's one-line definition.
'use strict';
const {execFileSync} = require('child_process');
const {TextDecoder} = require('text-encoding');

const singleByte = [
  'ibm866', 'iso-8859-2', 'iso-8859-3', 'iso-8859-4', 'iso-8859-5',
  'iso-8859-6', 'iso-8859-7', 'iso-8859-8', 'iso-8859-8-i', 'iso-8859-10',
  'iso-8859-13', 'iso-8859-14', 'iso-8859-15', 'iso-8859-16', 'koi8-r',
  'koi8-u', 'macintosh', 'windows-874', 'windows-1250', 'windows-1251',
  'windows-1252', 'windows-1253', 'windows-1254', 'windows-1255',
  'windows-1256', 'windows-1257', 'windows-1258', 'x-mac-cyrillic',
  'x-user-defined',
];

// Deterministic pseudo-random numbers, so a rerun writes the same table.
let seed = 12345;
function random(limit) {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed % limit;
}
function range(from, to, step = 1) {
  const out = [];
  for (let b = from; b <= to; b += step) out.push(b);
  return out;
}

function everyByte() {
  return range(0, 255).map((b) => [b]);
}

// Two-byte encodings: every lead with a spread of trails, every trail with
// a few leads, plus truncated and broken pairs.
function doubleByteInputs(leads, trails) {
  const inputs = [];
  for (const lead of leads) {
    for (let k = 0; k < 12; ++k) inputs.push([lead, trails[random(trails.length)]]);
    inputs.push([lead]);               // truncated at the end
    inputs.push([lead, 0x41]);         // ASCII where a trail belongs
    inputs.push([lead, 0x0A, 0x42]);   // control where a trail belongs
    inputs.push([lead, 0xFF]);
    inputs.push([lead, 0x80, 0x41]);
  }
  for (const trail of range(0, 255)) inputs.push([leads[random(leads.length)], trail]);
  for (const b of range(0x80, 0xFF)) inputs.push([b, 0x41, 0x42]);
  for (let k = 0; k < 60; ++k) {
    const bytes = [];
    for (let j = 0; j < 12; ++j) bytes.push(random(4) ? 0x80 + random(128) : random(128));
    inputs.push(bytes);
  }
  return inputs;
}

function gb18030Inputs() {
  const inputs = doubleByteInputs(range(0x81, 0xFE), range(0x40, 0xFE));
  for (let k = 0; k < 400; ++k) {
    inputs.push([0x81 + random(126), 0x30 + random(10), 0x81 + random(126),
                 0x30 + random(10)]);
  }
  for (const seq of [[0x84, 0x31, 0xA4, 0x39], [0x84, 0x31, 0xA5, 0x30],
                     [0x90, 0x30, 0x81, 0x30], [0xE3, 0x32, 0x9A, 0x35],
                     [0xE3, 0x32, 0x9A, 0x36], [0xFE, 0x39, 0xFE, 0x39],
                     [0x81, 0x30, 0x81], [0x81, 0x30], [0x81, 0x30, 0x41],
                     [0x81, 0x30, 0x81, 0x41], [0x81, 0x35, 0xF4, 0x37],
                     [0xA8, 0xBF], [0xA6, 0xD9], [0xFE, 0x51], [0x80],
                     [0xFF], [0xA3, 0xA0]]) {
    inputs.push(seq);
  }
  return inputs;
}

function iso2022jpInputs() {
  const ESC = 0x1B;
  const inputs = [];
  for (let k = 0; k < 200; ++k) {
    inputs.push([ESC, 0x24, 0x42, 0x21 + random(94), 0x21 + random(94),
                 ESC, 0x28, 0x42, 0x41]);
  }
  for (let k = 0; k < 40; ++k) {
    inputs.push([ESC, 0x28, 0x49, 0x21 + random(64), ESC, 0x28, 0x42]);
  }
  for (const seq of [
      [0x41, 0x42], [ESC, 0x28, 0x4A, 0x5C, 0x7E], [ESC, 0x24, 0x40, 0x30, 0x21],
      [ESC, 0x24, 0x42, 0x30], [ESC, 0x24, 0x42, 0x0A, 0x41],
      [ESC, 0x24, 0x42, 0x30, 0x21, 0x0A, 0x41], [ESC], [ESC, 0x24],
      [ESC, 0x24, 0x42], [ESC, 0x28, 0x42, ESC, 0x28, 0x42, 0x41],
      [ESC, 0x24, 0x42, ESC, 0x28, 0x42], [ESC, 0x41], [0x0E], [0x0F],
      [0x80], [0xFF], [ESC, 0x28, 0x49, 0x7F], [ESC, 0x24, 0x42, 0x7F, 0x21],
      [ESC, 0x24, 0x42, 0x21, 0x7F], [0x41, ESC, 0x24, 0x42],
  ]) {
    inputs.push(seq);
  }
  return inputs;
}

// HZ left the Encoding Standard (its label now names the replacement
// decoder), so its expectations come from Python's codec, on valid input
// ICU reads the same way (an empty "~{~}" run, which ICU rejects, is left
// out).
function hzInputs() {
  const t = (s) => Array.from(Buffer.from(s, 'latin1'));
  const inputs = [];
  for (let k = 0; k < 200; ++k) {
    inputs.push([...t('a~{'), 0x30 + random(39), 0x21 + random(94), ...t('~}b')]);
  }
  for (const s of ['~~', 'a~\nb', '~{<:Ky2;S{#,NpJ)l6HK!#~}', 'plain']) {
    inputs.push(t(s));
  }
  return inputs;
}

function utf16Inputs() {
  const inputs = [];
  const units = [[0x00, 0x41], [0xFE, 0xFF], [0xFF, 0xFE], [0xD8, 0x3D],
                 [0xDE, 0x00], [0xDC, 0x00], [0xDB, 0xFF], [0xDF, 0xFF],
                 [0x30, 0x42], [0xFF, 0xFF], [0x00, 0x00]];
  for (const a of units) {
    inputs.push(a);
    for (const b of units) inputs.push([...a, ...b]);
    inputs.push([...a, 0x41]);  // odd length
  }
  inputs.push([0x41]);
  return inputs;
}

function inputsFor(name) {
  if (singleByte.includes(name) || name === 'iso-8859-1' || name === 'cp850') {
    return everyByte();
  }
  switch (name) {
    case 'utf-8': return [...everyByte(), [0xE2, 0x82, 0xAC], [0xC0, 0xAF]];
    case 'gbk': return gb18030Inputs();
    case 'gb18030': return gb18030Inputs();
    case 'big5': return doubleByteInputs(range(0x81, 0xFE), range(0x40, 0xFE));
    case 'shift_jis': return doubleByteInputs([...range(0x81, 0x9F), ...range(0xE0, 0xFC)],
                                               [...range(0x40, 0x7E), ...range(0x80, 0xFC)]);
    case 'euc-kr': return doubleByteInputs(range(0x81, 0xFE), range(0x41, 0xFE));
    case 'euc-jp': {
      const inputs = doubleByteInputs([0x8E, ...range(0xA1, 0xFE)], range(0xA1, 0xFE));
      for (let k = 0; k < 300; ++k) inputs.push([0x8F, 0xA1 + random(94), 0xA1 + random(94)]);
      inputs.push([0x8F], [0x8F, 0xA1], [0x8F, 0xA1, 0x41], [0x8E, 0xE0]);
      return inputs;
    }
    case 'iso-2022-jp': return iso2022jpInputs();
    case 'hz-gb-2312': return hzInputs();
    case 'replacement': return [[], [0x41], [0x41, 0x42, 0xFF]];
    case 'utf-16be': case 'utf-16le': return utf16Inputs();
    case 'utf-7': return [
      '', 'Hi Mom -+Jjo--!', '+ZeVnLIqe-', 'A+ImIDkQ.', 'Item 3 is +AKM-1.',
      '+AGEAYgBj-', '+2D3eAA-', '1 +- 1 = 2', 'a+AGE', '+AGEAYgBj', 'plain text\r\n',
    ].map((s) => Array.from(Buffer.from(s, 'latin1')));
  }
  throw new Error('no inputs for ' + name);
}

function python(codec, inputs) {
  const program = 'import sys, json\n' +
      'for line in sys.stdin:\n' +
      '  print(bytes.fromhex(line.strip()).decode(sys.argv[1]).encode().hex())\n';
  const stdin = inputs.map((bytes) => Buffer.from(bytes).toString('hex')).join('\n') + '\n';
  return execFileSync('python3', ['-c', program, codec], {input: stdin})
      .toString().split('\n').slice(0, inputs.length).map((hex) => Buffer.from(hex, 'hex'));
}

function decodeAll(name, inputs) {
  switch (name) {
    case 'utf-8': return inputs.map((bytes) => Buffer.from(bytes));
    case 'iso-8859-1': return inputs.map((bytes) => Buffer.from(String.fromCharCode(...bytes), 'utf8'));
    case 'cp850': return python('cp850', inputs);
    case 'utf-7': return python('utf-7', inputs);
    case 'hz-gb-2312': return python('hz', inputs);
    // TextDecoder refuses to construct this one; the standard's decoder
    // turns any non-empty input into a single U+FFFD.
    case 'replacement':
      return inputs.map((bytes) => Buffer.from(bytes.length ? '\ufffd' : '', 'utf8'));
  }
  // The polyfill keeps no separate index for iso-8859-8-i; the standard
  // gives it the iso-8859-8 index.
  const reference = name === 'iso-8859-8-i' ? 'iso-8859-8' : name;
  return inputs.map((bytes) => {
    const decoder = new TextDecoder(reference, {NONSTANDARD_allowLegacyEncoding: true, ignoreBOM: true});
    if (decoder.encoding !== reference) throw new Error(name + ' decodes as ' + decoder.encoding);
    return Buffer.from(decoder.decode(new Uint8Array(bytes)), 'utf8');
  });
}

const names = JSON.parse(process.argv[2] ||
    '["utf-8","utf-7","ibm866","iso-8859-2","iso-8859-3","iso-8859-4","iso-8859-5",' +
    '"iso-8859-6","iso-8859-7","iso-8859-8","iso-8859-8-i","iso-8859-10","iso-8859-13",' +
    '"iso-8859-14","iso-8859-15","iso-8859-16","koi8-r","koi8-u","macintosh",' +
    '"windows-874","windows-1250","windows-1251","windows-1252","iso-8859-1",' +
    '"windows-1253","windows-1254","windows-1255","windows-1256","windows-1257",' +
    '"windows-1258","x-mac-cyrillic","gbk","gb18030","hz-gb-2312","big5","euc-jp",' +
    '"iso-2022-jp","shift_jis","euc-kr","replacement","utf-16be","utf-16le",' +
    '"x-user-defined","cp850"]');
const lines = ['# charset\tinput bytes (hex)\texpected UTF-8 (hex)'];
for (const name of names) {
  const inputs = inputsFor(name);
  const outputs = decodeAll(name, inputs);
  inputs.forEach((bytes, k) => {
    lines.push(`${name}\t${Buffer.from(bytes).toString('hex')}\t${outputs[k].toString('hex')}`);
  });
}
process.stdout.write(lines.join('\n') + '\n');
