'use strict';
// Text to DOS code page 866 bytes: ASCII as it stands, the Russian alphabet mapped.

function cp866Byte(ch) {
  const c = ch.codePointAt(0);
  if (c < 0x80) return c;
  if (c >= 0x410 && c <= 0x42f) return 0x80 + (c - 0x410); // А..Я
  if (c >= 0x430 && c <= 0x43f) return 0xa0 + (c - 0x430); // а..п
  if (c >= 0x440 && c <= 0x44f) return 0xe0 + (c - 0x440); // р..я
  if (c === 0x401) return 0xf0; // Ё
  if (c === 0x451) return 0xf1; // ё
  throw new Error(`no code page 866 byte for ${JSON.stringify(ch)}`);
}

function toCp866(text) {
  return Buffer.from(Array.from(text, cp866Byte));
}

module.exports = { toCp866 };
