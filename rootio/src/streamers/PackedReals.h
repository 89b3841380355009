// Float16_t and Double32_t as ROOT stores them: a float or double in
// memory, and on disk a float, a truncated mantissa (one exponent byte and
// two mantissa bytes) or, with a range [min,max(,nbits)] in the element's or
// leaf's title, an unsigned integer scaled over that range.
#ifndef ROOTIO_STREAMERS_PACKEDREALS_H
#define ROOTIO_STREAMERS_PACKEDREALS_H

#include <cstddef>
#include <string>

#include "bytes/ByteReader.h"

namespace rootio {

class PackedReal {
public:
   enum class Form { kFloat, kMantissa, kScaled };

   // How a value of a Float16_t (double32 false) or Double32_t is stored,
   // given the title that may hold its range. Throws FormatError for a
   // range that gives no number of bits rootio can decode.
   PackedReal(bool double32, const std::string& title);

   Form form() const { return fForm; }
   size_t storedBytes() const { return fForm == Form::kMantissa ? 3 : 4; }
   // One stored value, as the double that ROOT gives (a Float16_t's is a
   // float's value).
   double read(ByteReader& in) const;

private:
   Form fForm = Form::kFloat;
   double fMinimum = 0;
   double fFactor = 0;
   int fBits = 0; // of the mantissa
};

} // namespace rootio

#endif
