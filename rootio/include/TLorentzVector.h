/*
 * Keeps four doubles and computes the other quantities from them on each call, so there is no
 * cached value to refresh after SetPxPyPzE. X, Y, Z and T read the same fields as Px, Py, Pz and
 * E, and the sum and difference return new vectors.
 */
#ifndef ROOTIO_TLORENTZVECTOR_H
#define ROOTIO_TLORENTZVECTOR_H

#include <cmath>

#include "TObject.h"

// A four-vector (px, py, pz, E) with ROOT's conventions: a negative squared
// mass gives a negative mass, -sqrt(-m2).
class TLorentzVector : public TObject {
public:
   TLorentzVector() = default;
   TLorentzVector(Double_t px, Double_t py, Double_t pz, Double_t e) : fX(px), fY(py), fZ(pz), fE(e) {}

   void SetPxPyPzE(Double_t px, Double_t py, Double_t pz, Double_t e)
   {
      fX = px;
      fY = py;
      fZ = pz;
      fE = e;
   }
   Double_t Px() const { return fX; }
   Double_t Py() const { return fY; }
   Double_t Pz() const { return fZ; }
   Double_t E() const { return fE; }
   Double_t X() const { return fX; }
   Double_t Y() const { return fY; }
   Double_t Z() const { return fZ; }
   Double_t T() const { return fE; }
   Double_t Energy() const { return fE; }
   Double_t P2() const { return fX * fX + fY * fY + fZ * fZ; }
   Double_t P() const { return std::sqrt(P2()); }
   Double_t Perp() const { return std::sqrt(fX * fX + fY * fY); }
   Double_t Mag2() const { return fE * fE - P2(); }
   Double_t M2() const { return Mag2(); }
   // The sign test comes first because sqrt of a negative number is NaN. (3, 4, 0, 13) gives 169 -
   // 25 = 144 and mass 12; (3, 4, 0, 3) gives 9 - 25 = -16 and mass -4.
   Double_t Mag() const
   {
      Double_t mm = Mag2();
      return mm < 0.0 ? -std::sqrt(-mm) : std::sqrt(mm);
   }
   Double_t M() const { return Mag(); }
   Double_t Beta() const { return P() / fE; }
   Double_t Gamma() const { return 1.0 / std::sqrt(1.0 - Beta() * Beta()); }

   TLorentzVector operator+(const TLorentzVector& o) const
   {
      return TLorentzVector(fX + o.fX, fY + o.fY, fZ + o.fZ, fE + o.fE);
   }
   TLorentzVector operator-(const TLorentzVector& o) const
   {
      return TLorentzVector(fX - o.fX, fY - o.fY, fZ - o.fZ, fE - o.fE);
   }

private:
   Double_t fX = 0, fY = 0, fZ = 0, fE = 0;
};

#endif
