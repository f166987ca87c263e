'use strict';
// Text to DOS code page 866 bytes (ASCII as it stands, the upper half by the code page's
// table), and the transliteration of a name the code page cannot hold: letters with marks
// lose them (á -> a, ã -> a, ç -> c, ő -> o), the letters without a decomposition take the
// spelling below (ø -> o, ß -> ss, ł -> l, æ -> ae), typographic quotes and dashes their
// ASCII forms; whatever is left has no rule and is reported.

const UpperHalf = [
  ...Array.from({ length: 48 }, (_, k) => 0x410 + k), // А..Я, а..п
  0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
  0x255d, 0x255c, 0x255b, 0x2510, 0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f,
  0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
  0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580,
  ...Array.from({ length: 16 }, (_, k) => 0x440 + k), // р..я
  0x401, 0x451, 0x404, 0x454, 0x407, 0x457, 0x40e, 0x45e, 0xb0, 0x2219, 0xb7, 0x221a, 0x2116, 0xa4,
  0x25a0, 0xa0,
];
const ByteOf = new Map(UpperHalf.map((c, k) => [c, 0x80 + k]));

const Spelled = {
  ø: 'o', Ø: 'O', ß: 'ss', ẞ: 'SS', æ: 'ae', Æ: 'AE', œ: 'oe', Œ: 'OE', ł: 'l', Ł: 'L', đ: 'd', Đ: 'D',
  ð: 'd', Ð: 'D', þ: 'th', Þ: 'Th', ı: 'i', ħ: 'h', Ħ: 'H', ŀ: 'l', Ŀ: 'L', ŧ: 't', Ŧ: 'T', ĸ: 'k',
  '‘': "'", '’': "'", 'ʻ': "'", 'ʼ': "'", '‚': ',', '“': '"', '”': '"', '„': '"', '«': '"', '»': '"',
  '–': '-', '—': '-', '‐': '-', '‑': '-', '…': '...', і: 'i', І: 'I', ґ: 'г', Ґ: 'Г',
};

function cp866Byte(ch) {
  const c = ch.codePointAt(0);
  if (c < 0x80) return c;
  const byte = ByteOf.get(c);
  if (byte === undefined) throw new Error(`no code page 866 byte for ${JSON.stringify(ch)}`);
  return byte;
}

function fits(ch) {
  const c = ch.codePointAt(0);
  return c < 0x80 || ByteOf.has(c);
}

function toCp866(text) {
  return Buffer.from(Array.from(text, cp866Byte));
}

// { text, changed, missing }: the name as the code page can hold it, whether that differs
// from the original, and the characters no rule covers (text then keeps them).
function transliterate(name) {
  let text = '';
  const missing = [];
  for (const ch of name) {
    if (fits(ch)) text += ch;
    else if (Spelled[ch] !== undefined) text += Spelled[ch];
    else {
      const bare = ch.normalize('NFD').replace(/\p{M}/gu, '');
      if (bare.length > 0 && Array.from(bare).every(fits)) text += bare;
      else {
        missing.push(ch);
        text += ch;
      }
    }
  }
  return { text, changed: text !== name, missing: [...new Set(missing)] };
}

module.exports = { toCp866, transliterate, fits };
