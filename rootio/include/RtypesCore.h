// Basic ROOT type aliases, as ROOT's own headers name them.
#ifndef ROOTIO_RTYPESCORE_H
#define ROOTIO_RTYPESCORE_H

#include <cstdint>

using Char_t = char;
using UChar_t = unsigned char;
using Short_t = short;
using UShort_t = unsigned short;
using Int_t = int;
using UInt_t = unsigned int;
using Long_t = long;
using ULong_t = unsigned long;
using Long64_t = long long;
using ULong64_t = unsigned long long;
using Float_t = float;
using Double_t = double;
using Bool_t = bool;
using Option_t = const char;
using Ssiz_t = int;
using Version_t = short;

// Typed constants rather than macros, so they follow scope and overload rules as bool; constexpr
// gives them internal linkage, so many sources can include this header without clashing.
constexpr Bool_t kTRUE = true;
constexpr Bool_t kFALSE = false;

#endif
