/*
 * Turns one leaf's notation into a LeafSpec, and a type code back into its letter, both through
 * the same table of letters. The parser first splits off the type, then takes the name up to the
 * first bracket, then walks the dimensions. It stops at the first error with the reason in error,
 * and spec may by then be partly filled, so it counts only when the result is true.
 */
#include "tree/LeafList.h"

#include <algorithm>
#include <cctype>

namespace rootio {

namespace {

struct TypeLetter {
   char letter;
   EDataType type;
   const char* leafClass;
   int size;
   bool isUnsigned;
};

constexpr TypeLetter kLetters[] = {{'O', kBool_t, "TLeafO", 1, false},   {'B', kChar_t, "TLeafB", 1, false},
                                   {'b', kUChar_t, "TLeafB", 1, true},   {'S', kShort_t, "TLeafS", 2, false},
                                   {'s', kUShort_t, "TLeafS", 2, true},  {'I', kInt_t, "TLeafI", 4, false},
                                   {'i', kUInt_t, "TLeafI", 4, true},    {'L', kLong64_t, "TLeafL", 8, false},
                                   {'l', kULong64_t, "TLeafL", 8, true}, {'F', kFloat_t, "TLeafF", 4, false},
                                   {'D', kDouble_t, "TLeafD", 8, false}};

// False for an empty string, so "x[]" is refused as a dimension. The cast matters because isdigit
// is undefined for negative chars, which UTF-8 bytes can be.
bool isNumber(const std::string& s)
{
   return !s.empty() &&
          std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

} // namespace

char leafTypeCode(EDataType type)
{
   // The table lists only the 64-bit codes, so both long types are mapped to them before the
   // search.
   if (type == kLong_t) type = kLong64_t;
   if (type == kULong_t) type = kULong64_t;
   for (const TypeLetter& l : kLetters)
      if (l.type == type) return l.letter;
   return 0;
}

bool parseLeafList(const std::string& leaflist, LeafSpec& spec, std::string& error)
{
   if (leaflist.find(':') != std::string::npos) {
      error = "leaf lists of several leaves are not supported";
      return false;
   }
   std::string body = leaflist;
   const size_t slash = leaflist.find('/');
   char letter = 'F';
   if (slash != std::string::npos) {
      // Exactly one character must follow the first slash: "x/D" has it at 1 and size 3, while
      // "x/" and "x/DD" fail.
      if (slash + 2 != leaflist.size()) {
         error = "the type after '/' must be one letter";
         return false;
      }
      letter = leaflist[slash + 1];
      body = leaflist.substr(0, slash);
   }
   const TypeLetter* found = nullptr;
   for (const TypeLetter& l : kLetters)
      if (l.letter == letter) found = &l;
   if (!found) {
      error = std::string("leaf type /") + letter + " is not supported";
      return false;
   }
   spec.type = found->type;
   spec.leafClass = found->leafClass;
   spec.typeSize = found->size;
   spec.isUnsigned = found->isUnsigned;
   spec.title = body;

   // As in ROOT, a name is whatever precedes the dimensions: dots, dashes,
   // spaces and UTF-8 included.
   const size_t bracket = body.find('[');
   spec.name = body.substr(0, bracket);
   if (spec.name.empty()) {
      error = "the leaf has no name";
      return false;
   }
   spec.fixedLength = 1;
   size_t at = bracket;
   bool first = true;
   // For "xyzt[n][4]", at goes 4, 7, 10: the first pass stores counter n, the second makes
   // fixedLength 4, and 10 is the end. Without a bracket the loop is skipped and the length stays
   // 1. Anything but '[' after a ']' is an error.
   while (at != std::string::npos && at < body.size()) {
      const size_t close = body.find(']', at);
      if (body[at] != '[' || close == std::string::npos) {
         error = "malformed dimension in '" + body + "'";
         return false;
      }
      const std::string dim = body.substr(at + 1, close - at - 1);
      if (isNumber(dim)) {
         const long n = std::stol(dim);
         if (n <= 0 || n > 1 << 24) {
            error = "dimension " + dim + " is out of range";
            return false;
         }
         spec.fixedLength *= static_cast<int>(n);
         if (spec.fixedLength > 1 << 24) {
            error = "array is too large";
            return false;
         }
      } else if (first && !dim.empty()) {
         // Only the first dimension may name a counter, so "x[n][4]" parses and "x[4][n]" does
         // not.
         spec.counter = dim;
      } else {
         error = "dimension '" + dim + "' is neither a number nor, first, a counter leaf";
         return false;
      }
      first = false;
      at = close + 1;
   }
   return true;
}

} // namespace rootio
