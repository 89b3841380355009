// JSON with exact numbers, spelled the way the reference dumps beside the real
// ROOT files spell them: integers as BigInt (64-bit values survive), floats as
// the shortest text that gives back the same double ("1.0", "1e-07",
// "1000000000000000.5"), NaN and Infinity as bare words, objects as Maps so
// that key order is kept.

export function formatFloat(x) {
   if (Number.isNaN(x)) return 'NaN';
   if (x === Infinity) return 'Infinity';
   if (x === -Infinity) return '-Infinity';
   const sign = (x < 0 || Object.is(x, -0)) ? '-' : '';
   const magnitude = Math.abs(x);
   if (magnitude === 0) return `${sign}0.0`;
   // toExponential() without an argument gives the shortest round-trip digits.
   const [mantissa, exponentText] = magnitude.toExponential().split('e');
   const exponent = Number(exponentText);
   if (exponent < -4 || exponent >= 16)
      return `${sign}${mantissa}e${exponent < 0 ? '-' : '+'}${String(Math.abs(exponent)).padStart(2, '0')}`;
   const digits = mantissa.replace('.', '');
   if (exponent < 0) return `${sign}0.${'0'.repeat(-exponent - 1)}${digits}`;
   if (digits.length <= exponent + 1) return `${sign}${digits}${'0'.repeat(exponent + 1 - digits.length)}.0`;
   return `${sign}${digits.slice(0, exponent + 1)}.${digits.slice(exponent + 1)}`;
}

function formatString(text) {
   return JSON.stringify(text).replace(/[\u0080-\uffff]/g, c => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
}

export function stringify(value) {
   switch (typeof value) {
      case 'bigint': return value.toString();
      case 'number': return formatFloat(value);
      case 'boolean': return value ? 'true' : 'false';
      case 'string': return formatString(value);
   }
   if (value === null) return 'null';
   if (Array.isArray(value)) return `[${value.map(stringify).join(',')}]`;
   if (value instanceof Map) {
      const members = [];
      for (const [key, member] of value) members.push(`${formatString(key)}:${stringify(member)}`);
      return `{${members.join(',')}}`;
   }
   throw new TypeError(`cannot write a ${typeof value} as JSON`);
}

export function parse(text) {
   let pos = 0;
   const numberPattern = /-?(?:0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?/y;
   const fail = what => { throw new SyntaxError(`${what} at offset ${pos}`); };
   const skipSpace = () => { while (pos < text.length && ' \t\n\r'.includes(text[pos])) ++pos; };
   const expectWord = word => {
      if (!text.startsWith(word, pos)) fail(`expected ${word}`);
      pos += word.length;
   };
   const readString = () => {
      const start = pos;
      ++pos;
      while (pos < text.length && text[pos] !== '"') pos += text[pos] === '\\' ? 2 : 1;
      if (pos >= text.length) fail('unterminated string');
      ++pos;
      return JSON.parse(text.slice(start, pos));
   };
   const readValue = () => {
      skipSpace();
      const c = text[pos];
      if (c === '{') {
         ++pos;
         const object = new Map();
         skipSpace();
         if (text[pos] === '}') { ++pos; return object; }
         for (;;) {
            skipSpace();
            if (text[pos] !== '"') fail('expected a key');
            const key = readString();
            if (object.has(key)) fail(`key ${key} given twice`);
            skipSpace();
            expectWord(':');
            object.set(key, readValue());
            skipSpace();
            if (text[pos] === ',') { ++pos; continue; }
            expectWord('}');
            return object;
         }
      }
      if (c === '[') {
         ++pos;
         const array = [];
         skipSpace();
         if (text[pos] === ']') { ++pos; return array; }
         for (;;) {
            array.push(readValue());
            skipSpace();
            if (text[pos] === ',') { ++pos; continue; }
            expectWord(']');
            return array;
         }
      }
      if (c === '"') return readString();
      for (const [word, value] of [['true', true], ['false', false], ['null', null], ['NaN', NaN],
                                   ['Infinity', Infinity], ['-Infinity', -Infinity]]) {
         if (text.startsWith(word, pos)) { pos += word.length; return value; }
      }
      numberPattern.lastIndex = pos;
      const match = numberPattern.exec(text);
      if (!match) fail('expected a value');
      pos = numberPattern.lastIndex;
      return (match[1] || match[2]) ? Number(match[0]) : BigInt(match[0]);
   };
   const value = readValue();
   skipSpace();
   if (pos !== text.length) fail('text after the value');
   return value;
}
