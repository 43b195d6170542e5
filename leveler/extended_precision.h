// The engine's sums need the x87 unit's full 64-bit mantissa, which the
// calling thread may not have set: Windows starts every thread rounding to 53
// bits, and a player may set what it likes. For one scope on the calling
// thread, this puts in force the unit's own default (64 bits, rounding to
// nearest, every exception masked) and then gives the thread back its state
// as it was, exception flags included, so that nothing of the leveler's
// arithmetic shows in the player's.
#pragma once

namespace leveler {

class ExtendedPrecision {
 public:
  ExtendedPrecision() {
    static constexpr unsigned short kFullPrecision = 0x037F;
    // Storing the environment masks every exception too.
    asm volatile("fnstenv %0" : "=m"(callers_) : : "memory");
    asm volatile("fldcw %0" : : "m"(kFullPrecision) : "memory");
  }
  ~ExtendedPrecision() { asm volatile("fldenv %0" : : "m"(callers_) : "memory"); }
  ExtendedPrecision(const ExtendedPrecision&) = delete;
  ExtendedPrecision& operator=(const ExtendedPrecision&) = delete;

 private:
  struct {
    unsigned char bytes[28];  // control, status and tag words, the last instruction and operand
  } callers_;
};

}  // namespace leveler
