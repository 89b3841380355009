// Checks what the shared ROOT files do not reach: 64-bit integers beyond 2^31
// and 2^53, and the spelling of floats in the reference dumps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TBuffer } from 'jsroot/io';
import './jsroot-fixes.mjs';
import { formatFloat, parse, stringify } from './exact-json.mjs';

test('64-bit integers read back exactly', () => {
   const signed = [0n, -1n, -15n, -(2n ** 31n), -(2n ** 31n) - 1n, -(2n ** 32n), -(2n ** 32n) - 5n,
      -(2n ** 53n), -(2n ** 53n) - 1n, -(2n ** 63n), 2n ** 53n + 1n, 2n ** 63n - 1n];
   const unsigned = [0n, 2n ** 32n, 2n ** 53n, 2n ** 53n + 1n, 2n ** 64n - 1n];
   const view = new DataView(new ArrayBuffer(8 * (signed.length + unsigned.length)));
   signed.forEach((v, i) => view.setBigInt64(8 * i, v));
   unsigned.forEach((v, i) => view.setBigUint64(8 * (signed.length + i), v));
   const buffer = new TBuffer(view);
   for (const v of signed) assert.equal(BigInt(buffer.ntoi8()), v);
   for (const v of unsigned) assert.equal(BigInt(buffer.ntou8()), v);
});

test('floats are spelled as in the reference dumps', () => {
   const cases = [[0, '0.0'], [-0, '-0.0'], [1, '1.0'], [-15, '-15.0'], [1e-7, '1e-07'], [1e-4, '0.0001'],
      [1e-5, '1e-05'], [1e15 + 0.5, '1000000000000000.5'], [1e16, '1e+16'], [100.04, '100.04'],
      [Math.fround(-14.9), '-14.899999618530273'], [2.5432329853192215e-11, '2.5432329853192215e-11'],
      [5e-324, '5e-324'], [1.7976931348623157e308, '1.7976931348623157e+308'], [NaN, 'NaN'],
      [Infinity, 'Infinity'], [-Infinity, '-Infinity']];
   for (const [value, text] of cases) {
      assert.equal(formatFloat(value), text);
      assert.ok(Object.is(parse(text), value), text);
   }
});

test('parse and stringify keep integers, floats and key order', () => {
   const text = '{"z":{"entries":3,"values":[18446744073709551615,-9223372036854775808,1.0,[],true]},"a":[]}';
   const value = parse(text);
   assert.equal(stringify(value), text);
   assert.deepEqual([...value.keys()], ['z', 'a']);
   assert.equal(value.get('z').get('values')[0], 2n ** 64n - 1n);
   assert.equal(typeof value.get('z').get('values')[2], 'number');
   for (const bad of ['{"a":1,"a":2}', '[1,2', '{"a":}', '[1] 2', '01']) assert.throws(() => parse(bad), SyntaxError, bad);
});
