#!/usr/bin/env node
// compare.mjs [--unlisted-nonfinite] [--structure] EXPECTED.json ACTUAL.json
// Exits 0 when both hold the same values, exactly: integers to the last digit
// (64-bit included), floats bit for bit (NaN equals NaN, -0.0 differs from
// 0.0), object members in any order. Otherwise prints the first differences
// and exits 1; 2 when a file cannot be read or parsed.
// For files in the {"trees": {TREE: {"entries": N, "branches": {...}}}} form:
//   --unlisted-nonfinite  a branch of ACTUAL that EXPECTED does not list is
//                         passed over when one of its values is NaN or infinite
//                         (the shared .json files leave such branches out)
//   --structure           trees, entry counts, and the types and titles of the
//                         branches EXPECTED lists are compared; no values (with
//                         none, a branch left out for its NaN cannot be told)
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

const holdsNonFinite = v => Array.isArray(v) ? v.some(holdsNonFinite) : typeof v === 'number' && !Number.isFinite(v);

const branchesOf = values =>
   [...(values.get('trees') ?? new Map()).entries()].map(([name, tree]) => [name, tree.get('branches')]);

// Deletes the branches of actual that expected does not list and that drop(branch) accepts.
function dropUnlisted(expected, actual, drop) {
   const expectedTrees = expected.get('trees');
   for (const [treeName, branches] of branchesOf(actual)) {
      const listed = expectedTrees?.get(treeName)?.get('branches');
      if (!listed || !branches) continue;
      for (const [name, branch] of [...branches])
         if (!listed.has(name) && drop(branch)) branches.delete(name);
   }
}

const dropValues = values => {
   for (const [, branches] of branchesOf(values))
      for (const branch of branches?.values() ?? []) branch.delete('values');
};

const args = process.argv.slice(2);
const options = new Set();
while (args[0]?.startsWith('--')) options.add(args.shift());
const unknown = [...options].filter(o => o !== '--unlisted-nonfinite' && o !== '--structure');
if (args.length !== 2 || unknown.length) {
   console.error('usage: compare.mjs [--unlisted-nonfinite] [--structure] EXPECTED.json ACTUAL.json');
   process.exit(2);
}
const [expectedPath, actualPath] = args;
const expected = load(expectedPath), actual = load(actualPath);
if (options.has('--unlisted-nonfinite')) dropUnlisted(expected, actual, branch => holdsNonFinite(branch.get('values')));
if (options.has('--structure')) {
   dropUnlisted(expected, actual, () => true);
   dropValues(expected);
   dropValues(actual);
}
const differences = [];
collectDifferences(expected, actual, '$', differences);
if (differences.length) {
   console.log(`${actualPath} differs from ${expectedPath}:`);
   for (const line of differences) console.log(`  ${line}`);
   if (differences.length >= maxReported) console.log(`  (first ${maxReported} differences only)`);
   process.exit(1);
}
