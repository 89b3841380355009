// Corrections to JSROOT's decoding, applied on import.
import { TBuffer } from 'jsroot/io';

// JSROOT 7.11 decodes a negative 64-bit integer whose low word is below 2^31
// wrongly (-4294967296 reads as 0): it takes the complement of the low word as
// a signed 32-bit number. Read the eight bytes as the two's complement they
// are, as a Number where that is exact and a BigInt beyond, as JSROOT does.
TBuffer.prototype.ntoi8 = function readInt64() {
   const value = this.arr.getBigInt64(this.o);
   this.o += 8;
   return (value >= -(2n ** 53n) && value <= 2n ** 53n) ? Number(value) : value;
};
