#!/usr/bin/env node
// compare.mjs EXPECTED.json ACTUAL.json
// Exits 0 when both hold the same values, exactly: integers to the last digit
// (64-bit included), floats bit for bit (NaN equals NaN, -0.0 differs from
// 0.0), object members in any order. Otherwise prints the first differences
// and exits 1; 2 when a file cannot be read or parsed.
import { readFileSync } from 'node:fs';
import { parse, stringify } from './exact-json.mjs';

const maxReported = 20;

function sameNumber(a, b) {
   if (typeof a === 'bigint' && typeof b === 'bigint') return a === b;
   if (typeof a === 'number' && typeof b === 'number') return Object.is(a, b);
   // An integer written as 1 in one file and 1.0 in the other is the same value.
   const [integer, float] = typeof a === 'bigint' ? [a, b] : [b, a];
   return Number.isInteger(float) && !Object.is(float, -0) && BigInt(float) === integer;
}

const kind = v => {
   if (Array.isArray(v)) return 'array';
   if (v instanceof Map) return 'object';
   if (v === null) return 'null';
   return (typeof v === 'bigint' || typeof v === 'number') ? 'number' : typeof v;
};

const show = v => {
   const text = stringify(v);
   return text.length > 80 ? `${text.slice(0, 77)}...` : text;
};

function collectDifferences(expected, actual, path, out) {
   if (out.length >= maxReported) return;
   const expectedKind = kind(expected), actualKind = kind(actual);
   if (expectedKind !== actualKind) {
      out.push(`${path}: expected ${expectedKind} ${show(expected)}, got ${actualKind} ${show(actual)}`);
      return;
   }
   if (expectedKind === 'array') {
      if (expected.length !== actual.length)
         out.push(`${path}: expected ${expected.length} elements, got ${actual.length}`);
      const common = Math.min(expected.length, actual.length);
      for (let i = 0; i < common && out.length < maxReported; ++i)
         collectDifferences(expected[i], actual[i], `${path}[${i}]`, out);
   } else if (expectedKind === 'object') {
      for (const [key, value] of expected) {
         if (out.length >= maxReported) return;
         if (!actual.has(key)) out.push(`${path}.${key}: missing`);
         else collectDifferences(value, actual.get(key), `${path}.${key}`, out);
      }
      for (const key of actual.keys()) {
         if (out.length >= maxReported) return;
         if (!expected.has(key)) out.push(`${path}.${key}: not expected, got ${show(actual.get(key))}`);
      }
   } else if (expectedKind === 'number' ? !sameNumber(expected, actual) : expected !== actual) {
      out.push(`${path}: expected ${show(expected)}, got ${show(actual)}`);
   }
}

function load(path) {
   try {
      return parse(readFileSync(path, 'utf8'));
   } catch (error) {
      console.error(`compare: ${path}: ${error.message}`);
      process.exit(2);
   }
}

if (process.argv.length !== 4) {
   console.error('usage: compare.mjs EXPECTED.json ACTUAL.json');
   process.exit(2);
}
const [expectedPath, actualPath] = process.argv.slice(2);
const differences = [];
collectDifferences(load(expectedPath), load(actualPath), '$', differences);
if (differences.length) {
   console.log(`${actualPath} differs from ${expectedPath}:`);
   for (const line of differences) console.log(`  ${line}`);
   if (differences.length >= maxReported) console.log(`  (first ${maxReported} differences only)`);
   process.exit(1);
}
