#pragma once
// A binary floating-point number of any precision (MPFR underneath), for the centre of a deep
// view: decimal text in and out that reads back exactly, and conversion to and from Extended.

#include <mpfr.h>

#include <string>
#include <string_view>

#include "../expr/extended.h"

class BigFloat {
  public:
    // Zero with the given precision in bits (at least 64).
    explicit BigFloat(long bits = 64);
    // The value exactly (the precision is at least 64 bits).
    BigFloat(Extended value, long bits);
    BigFloat(const BigFloat& other);
    BigFloat(BigFloat&& other) noexcept;
    BigFloat& operator=(const BigFloat& other);
    BigFloat& operator=(BigFloat&& other) noexcept;
    ~BigFloat();

    // A plain decimal number (optional sign, digits with an optional ".", an optional exponent
    // "e" or "E" with an optional sign; spaces around it are allowed) rounded to nearest at the
    // given precision. Throws std::invalid_argument for any other text.
    static BigFloat FromText(std::string_view text, long bits);

    long precision() const;
    // Rounds the value to nearest at the new precision.
    void setPrecision(long bits);

    // The fewest significant digits that read back (FromText at this precision) to exactly this
    // value: plain notation for magnitudes from 1e-6 to 1e21, else "d.ddde-N".
    std::string toText() const;

    // Rounded to nearest.
    Extended toExtended() const;
    // this + offset, rounded once to the given precision.
    BigFloat plus(Extended offset, long bits) const;
    // this + offset at this number's precision.
    BigFloat plus(Extended offset) const { return plus(offset, precision()); }

    bool operator==(const BigFloat& other) const;  // by value; the precisions may differ
    bool isZero() const;

    mpfr_srcptr get() const { return value_; }
    mpfr_ptr get() { return value_; }

  private:
    mpfr_t value_;
};

// The precision in bits that a centre of magnitude up to `magnitude` needs so that its last bit
// lies at least 32 bits below `step`, the smallest distance between neighbouring pixels (never
// below 64 bits).
long CentrePrecision(Extended magnitude, Extended step);

// The same for a step of 2^stepExponent, whatever its size (a step below extended's range).
long CentrePrecisionBelow(Extended magnitude, long stepExponent);
