#!/usr/bin/env node
// dump-values.mjs [--structure] FILE.root [TREE...]
// Reads every numeric branch of every tree in the file's top directory (or
// of the trees named, "dir/sub/tree" for one in a subdirectory) with JSROOT
// and prints, on one line of JSON:
//   {"trees": {TREE: {"entries": N, "branches": {BRANCH: {"type": T, "title": LEAFLIST, "values": [...]}}}}}
// Branches of other kinds (strings, sets, maps, classes) are left out, each
// named on standard error. --structure reads no entries and gives no
// "values". Exits 2 when JSROOT cannot read the file.
import { openFile } from 'jsroot/io';
import { TSelector, treeProcess } from 'jsroot/tree';
import './jsroot-fixes.mjs';
import { stringify } from './exact-json.mjs';

// ROOT keeps names and titles as bytes, which JSROOT gives one character a
// byte; the .json holds them as the UTF-8 text they spell.
const utf8Text = bytes => Buffer.from(bytes, 'latin1').toString('utf8');

const leafTypes = {
   TLeafO: ['bool', 'bool'],
   TLeafB: ['int8_t', 'uint8_t'],
   TLeafS: ['int16_t', 'uint16_t'],
   TLeafI: ['int32_t', 'uint32_t'],
   TLeafL: ['int64_t', 'uint64_t'],
   TLeafG: ['int64_t', 'uint64_t'],
   TLeafF: ['float', 'float'],
   TLeafD: ['double', 'double'],
};

// C++ element types that ROOT writes into the class name of a std::vector branch.
const vectorElementTypes = {
   'bool': 'bool', 'Bool_t': 'bool',
   'char': 'int8_t', 'Char_t': 'int8_t', 'int8_t': 'int8_t',
   'signed char': 'signed char', // vector<signed char>, a class of its own
   'unsigned char': 'uint8_t', 'UChar_t': 'uint8_t', 'uint8_t': 'uint8_t',
   'short': 'int16_t', 'Short_t': 'int16_t', 'int16_t': 'int16_t',
   'unsigned short': 'uint16_t', 'UShort_t': 'uint16_t', 'uint16_t': 'uint16_t',
   'int': 'int32_t', 'Int_t': 'int32_t', 'int32_t': 'int32_t',
   'unsigned int': 'uint32_t', 'unsigned': 'uint32_t', 'UInt_t': 'uint32_t', 'uint32_t': 'uint32_t',
   'long': 'int64_t', 'long long': 'int64_t', 'Long_t': 'int64_t', 'Long64_t': 'int64_t', 'int64_t': 'int64_t',
   'unsigned long': 'uint64_t', 'unsigned long long': 'uint64_t', 'ULong_t': 'uint64_t',
   'ULong64_t': 'uint64_t', 'uint64_t': 'uint64_t',
   'float': 'float', 'Float_t': 'float',
   'double': 'double', 'Double_t': 'double',
};

function elementConverter(type) {
   if (type === 'bool') return v => Boolean(v);
   if (type === 'float' || type === 'double') return v => Number(v);
   return v => BigInt(v);
}

const toArray = v => (Array.isArray(v) || ArrayBuffer.isView(v)) ? Array.from(v) : [v];

function flatten(value, out) {
   for (const item of toArray(value)) {
      if (Array.isArray(item) || ArrayBuffer.isView(item)) flatten(item, out);
      else out.push(item);
   }
   return out;
}

function reshape(flat, dims) {
   if (dims.length === 1) return flat;
   const stride = flat.length / dims[0];
   const rows = [];
   for (let i = 0; i < dims[0]; ++i) rows.push(reshape(flat.slice(i * stride, (i + 1) * stride), dims.slice(1)));
   return rows;
}

// A leaf-list branch of one leaf: a scalar, a fixed array name[3][4] or an
// array counted by another leaf, name[count][4]. Null for other kinds.
function describeLeafBranch(branch) {
   if (branch.fLeaves.arr.length !== 1 || branch.fBranches.arr.length !== 0) return null;
   const leaf = branch.fLeaves.arr[0];
   const names = leafTypes[leaf._typename];
   if (!names) return null;
   const element = names[leaf.fIsUnsigned ? 1 : 0];
   let convert = elementConverter(element);
   if (element === 'int8_t' && leaf.fLen > 1 && !leaf.fLeafCount) {
      // JSROOT reads a fixed char array as a C string cut at the first zero
      // byte; have it read the bytes as unsigned and give them their sign back.
      leaf.fIsUnsigned = true;
      convert = v => BigInt((v << 24) >> 24);
   }
   const dims = [...(leaf.fTitle || branch.fTitle).matchAll(/\[([^\]]*)\]/g)].map(m => m[1]);
   const counted = Boolean(leaf.fLeafCount);
   const fixed = (counted ? dims.slice(1) : dims).map(Number);
   if (fixed.some(d => !Number.isInteger(d) || d <= 0)) return null;
   const perEntry = fixed.reduce((a, b) => a * b, 1);
   if (perEntry !== leaf.fLen) return null;
   return {
      type: element + (counted ? '[]' : '') + fixed.map(d => `[${d}]`).join(''),
      read(value) {
         const flat = flatten(value, []).map(convert);
         if (!counted && fixed.length === 0) {
            if (flat.length !== 1) throw new Error(`branch ${branch.fName}: ${flat.length} values for a scalar`);
            return flat[0];
         }
         if (flat.length % perEntry !== 0)
            throw new Error(`branch ${branch.fName}: ${flat.length} values is no whole number of ${perEntry}`);
         return reshape(flat, counted ? [flat.length / perEntry, ...fixed] : fixed);
      }
   };
}

// std::vector<T>, std::vector<std::vector<T>>, ... of a basic T. Null for other classes.
function describeVectorBranch(branch) {
   if (branch._typename !== 'TBranchElement' || branch.fBranches.arr.length !== 0) return null;
   let name = (branch.fClassName || '').replace(/std::/g, '').replace(/\s+/g, ' ').replace(/\s*([<>,])\s*/g, '$1').trim();
   // An allocator does not change how a vector is stored: RDataFrame writes
   // vector<float,ROOT::Detail::VecOps::RAdoptAllocator<float> >. JSROOT 7.11
   // finds no streamer for it, so it is told the plain vector's name.
   const plain = name.replace(/,(?:allocator|ROOT::Detail::VecOps::RAdoptAllocator)<[^<>]*>>$/, '>');
   if (plain !== name) branch.fClassName = name = plain;
   let depth = 0;
   while (name.startsWith('vector<') && name.endsWith('>')) {
      name = name.slice('vector<'.length, -1);
      ++depth;
   }
   const element = vectorElementTypes[name];
   if (!depth || !element) return null;
   const convert = elementConverter(element);
   const readLevel = (value, level) => toArray(value).map(item => level === 1 ? convert(item) : readLevel(item, level - 1));
   return {
      type: 'std::vector<'.repeat(depth) + element + '>'.repeat(depth),
      read: value => readLevel(value, depth)
   };
}

async function dumpTree(tree, withValues) {
   const entries = Number(tree.fEntries);
   const branches = new Map(), readers = [], skipped = [];
   for (const branch of tree.fBranches.arr) {
      const description = describeLeafBranch(branch) || describeVectorBranch(branch);
      if (!description) {
         skipped.push(branch.fName);
         continue;
      }
      const values = [];
      const fields = [['type', description.type], ['title', utf8Text(branch.fTitle)]];
      branches.set(utf8Text(branch.fName), new Map(withValues ? [...fields, ['values', values]] : fields));
      readers.push({ name: branch.fName, description, values });
   }
   if (skipped.length)
      console.error(`dump-values: tree ${tree.fName}: left out ${skipped.length} branches of other kinds: ${skipped.join(', ')}`);

   if (!withValues) return new Map([['entries', BigInt(entries)], ['branches', branches]]);
   if (entries > 0 && readers.length > 0) {
      const selector = new TSelector();
      readers.forEach((reader, i) => selector.addBranch(reader.name, `b${i}`));
      let failure = null;
      selector.Process = function() {
         try {
            readers.forEach((reader, i) => reader.values.push(reader.description.read(this.tgtobj[`b${i}`])));
         } catch (error) {
            failure ??= error;
            this.Abort();
         }
      };
      await treeProcess(tree, selector);
      if (failure) throw failure;
   }
   for (const reader of readers) {
      if (reader.values.length !== entries)
         throw new Error(`tree ${tree.fName}, branch ${reader.name}: JSROOT gave ${reader.values.length} of ${entries} entries`);
   }
   return new Map([['entries', BigInt(entries)], ['branches', branches]]);
}

async function main() {
   const args = process.argv.slice(2);
   const withValues = args[0] !== '--structure';
   if (!withValues) args.shift();
   if (args.length < 1) {
      console.error('usage: dump-values.mjs [--structure] FILE.root [TREE...]');
      return 2;
   }
   const file = await openFile(args[0]);
   const wanted = args.slice(1);
   // A tree in a subdirectory is read by its path, as JSROOT finds it.
   const inSubdirectories = wanted.filter(name => name.includes('/'));
   const highestCycle = new Map();
   for (const key of file.fKeys) {
      if (key.fClassName !== 'TTree' || (wanted.length && !wanted.includes(utf8Text(key.fName)))) continue;
      if ((highestCycle.get(key.fName) ?? -1) < key.fCycle) highestCycle.set(key.fName, key.fCycle);
   }
   for (const name of wanted)
      if (!name.includes('/') && ![...highestCycle.keys()].some(key => utf8Text(key) === name))
         throw new Error(`no tree ${name}`);
   const trees = new Map();
   const toRead = [...[...highestCycle].map(([name, cycle]) => [utf8Text(name), `${name};${cycle}`]),
      ...inSubdirectories.map(name => [name, name])];
   for (const [name, path] of toRead) {
      const tree = await file.readObject(path);
      if (!tree) throw new Error(`JSROOT could not read tree ${name}`);
      trees.set(name, await dumpTree(tree, withValues));
   }
   const text = stringify(new Map([['trees', trees]])) + '\n';
   await new Promise((resolve, reject) => process.stdout.write(text, error => error ? reject(error) : resolve()));
   return 0;
}

main().then(code => process.exit(code), error => {
   console.error(`dump-values: ${process.argv.at(-1)}: ${error?.message ?? error}`);
   process.exit(2);
});
