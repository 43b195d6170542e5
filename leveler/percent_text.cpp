#include "percent_text.h"

#include <cstdint>
#include <cstring>

namespace leveler {

PercentText formatPercent(double percent) {
  // percent = mantissa x 2^exponent exactly, so ten times it is rounded in integers.
  std::uint64_t bits;
  std::memcpy(&bits, &percent, sizeof bits);
  const bool negative = bits >> 63;
  const int biasedExponent = static_cast<int>(bits >> 52 & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int exponent = -1074;  // subnormal
  if (biasedExponent != 0) {
    mantissa |= std::uint64_t{1} << 52;
    exponent = biasedExponent - 1075;
  }
  const std::uint64_t scaled = mantissa * 10;  // below 2^57
  std::uint64_t tenths;
  if (exponent >= 0) {
    tenths = scaled << exponent;
  } else if (exponent <= -64) {
    tenths = 0;  // below 2^57 x 2^-64: under a twentieth
  } else {
    const int shift = -exponent;
    const std::uint64_t whole = scaled >> shift;
    const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    tenths = whole + (rest > half || (rest == half && (whole & 1)));
  }

  // Digits from the end: the tenth, the point, then the whole part.
  char reversed[PercentText().size()];
  std::size_t length = 0;
  reversed[length++] = '%';
  reversed[length++] = static_cast<char>('0' + tenths % 10);
  reversed[length++] = '.';
  std::uint64_t whole = tenths / 10;
  do {
    reversed[length++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  if (negative) reversed[length++] = '-';

  PercentText text{};
  for (std::size_t i = 0; i < length; ++i) text[i] = reversed[length - 1 - i];
  return text;
}

}  // namespace leveler
