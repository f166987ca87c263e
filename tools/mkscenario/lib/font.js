'use strict';
// The program's raster font (sserif10.fnt, a version 2.0 font resource whose glyphs are those
// of code page 1251), read to measure texts as the screen shows them (the scenario's code
// page 866 bytes drawn with those glyphs) and to draw texts in the preview (as code page 1251).

const fs = require('fs');
const path = require('path');
const { transliterate, toCp866, fits } = require('./cp866');

// Installed, the font lies one folder above the tool; in the source tree, in data/.
const FontFile = [path.join(__dirname, '..', '..', 'sserif10.fnt'), path.join(__dirname, '..', '..', '..', 'data', 'sserif10.fnt')].find((file) => fs.existsSync(file));

let font = null;
function loadFont() {
  if (font || !FontFile) return font;
  const bytes = fs.readFileSync(FontFile);
  if (bytes.length < 118 || bytes.readUInt16LE(0) !== 0x200) return null;
  const height = bytes.readUInt16LE(88);
  const first = bytes[95];
  const last = bytes[96];
  const glyphs = new Map();
  for (let c = first; c <= last; ++c) {
    const entry = 118 + 4 * (c - first);
    glyphs.set(c, { width: bytes.readUInt16LE(entry), offset: bytes.readUInt16LE(entry + 2) });
  }
  font = { bytes, height, glyphs };
  return font;
}

// The screen's bytes of a name: code page 866, transliterated.
function screenBytes(text) {
  return toCp866(Array.from(transliterate(text).text, (ch) => (fits(ch) ? ch : '?')).join(''));
}

let cp1251 = null;
// The preview's bytes of a text: code page 1251, the font's own, '?' for what it lacks.
function fontBytes(text) {
  if (!cp1251) {
    cp1251 = new Map();
    const decoder = new TextDecoder('windows-1251');
    for (let b = 0x80; b <= 0xff; ++b) cp1251.set(decoder.decode(Uint8Array.of(b)), b);
  }
  return Array.from(transliterate(text).text, (ch) => {
    const c = ch.codePointAt(0);
    if (c >= 0x20 && c < 0x7f) return c;
    return cp1251.get(ch) ?? cp1251.get(ch.normalize('NFD')[0]) ?? 0x3f;
  });
}

function widthOfBytes(bytes) {
  const f = loadFont();
  if (!f) return 7 * bytes.length;
  let width = 0;
  for (const byte of bytes) width += (f.glyphs.get(byte) || f.glyphs.get(0x20) || { width: 0 }).width;
  return width;
}

// Width in pixels of a scenario name on the screen (7 px a character when the font is missing).
function textWidth(text) {
  return widthOfBytes(screenBytes(text));
}

// Width of a text as the preview draws it.
function previewTextWidth(text) {
  return widthOfBytes(fontBytes(text));
}

// Draws `text` with its top-left at (x, y) through put(x, y) for every inked pixel;
// returns the width drawn.
function drawText(text, x, y, put) {
  const f = loadFont();
  if (!f) return 0;
  let at = x;
  for (const byte of fontBytes(text)) {
    const glyph = f.glyphs.get(byte) || f.glyphs.get(0x20);
    if (!glyph) continue;
    for (let column = 0; column < glyph.width; ++column)
      for (let row = 0; row < f.height; ++row) {
        const value = f.bytes[glyph.offset + Math.floor(column / 8) * f.height + row];
        if (value & (0x80 >> column % 8)) put(at + column, y + row);
      }
    at += glyph.width;
  }
  return at - x;
}

function fontHeight() {
  const f = loadFont();
  return f ? f.height : 12;
}

module.exports = { textWidth, previewTextWidth, drawText, fontHeight };
