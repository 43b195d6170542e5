// The spectrum row a player hands a visualization plug-in: 576 magnitudes of
// the latest 1152 samples (mixed to mono), Hann-windowed, as unsigned 8-bit
// values on a decibel scale. The samples are kept as they come, block by
// block, and a row is made from a copy of its window, so that the rows can be
// made on another thread than the one the blocks come on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "reference_row.h"

namespace audio {

// A complex FFT of one fixed length whose factors are 2, 3 and 4, on the
// real and the imaginary parts in arrays of their own. Every value is
// computed in single precision, one rounding per operation, in the order of
// a decimation in time by those factors; each split is one pass over all
// the values whose innermost loop runs over contiguous floats, so that the
// compiler makes it one vector operation for several of them.
class Fft {
 public:
  explicit Fft(std::size_t length);  // throws std::invalid_argument for other factors
  std::size_t length() const { return length_; }
  // In place: from x[n] to X[k] = sum over n of x[n] * exp(-2 pi i n k / length).
  void transform(float* real, float* imaginary);

  // One split: `radix` transforms of `part` values each, of the inputs
  // `residues` apart, become one of `radix * part` values. (Public for the
  // loops of the passes beside the class.)
  struct Pass {
    int radix;
    std::size_t part, residues;
    std::vector<float> twiddleReal, twiddleImaginary;  // exp(-2 pi i q k residues / length) at (q - 1) * part + k
  };

 private:
  std::size_t length_;
  std::vector<Pass> passes_;  // the innermost split first
  std::vector<float> workReal_, workImaginary_;
};

// How much each channel counts in the mono mix a row is made of. A player
// hands a visualization the stereo pair it plays, and mono is their mean.
// More channels are first mixed down to that pair as the standard surround
// downmix does, so that the meter moves with the centre's voice as it would
// in the player: front left and right in full, the centre at -3 dB into both,
// every other channel at -3 dB into its side, the low-frequency channel left
// out. `channelMask` names the speakers as WAVE_FORMAT_EXTENSIBLE does; 0
// takes the usual layout of the count (5.1: FL FR FC LFE BL BR).
std::vector<float> monoMixWeights(int channels, std::uint32_t channelMask);

// A stereo pair's mono mix as the host's own arithmetic makes it, for every
// frame whose mix is finite: ((0 + left) + right) / 2, here in single
// precision. Where the host keeps the sum in the x87 unit's wider registers,
// it rounds only once to a float as well: a pair whose exponents lie close
// sums exactly in those registers, and a far smaller value cannot move the
// float the larger one rounds to; halving only shifts the exponent, and a
// sum small enough for its half to lose bits is a float itself, so both
// round its half once. Only a sum beyond the largest float differs: it stays
// finite in those registers, and here it is infinite. Returns whether every
// frame's mix is finite.
bool mixPairToMono(const float* left, const float* right, std::size_t frames, float* mono);

// The latest frames, mixed to mono.
class MonoHistory {
 public:
  static constexpr std::size_t kWindow = 1152;
  // Frames kept: a window plus a block of the longest kind, so that a row may
  // end anywhere in the block appended last.
  static constexpr std::size_t kHistory = 4096;

  // `weights`: one per channel, as monoMixWeights gives them.
  explicit MonoHistory(std::vector<float> weights);

  // Appends the first `frames` frames of a planar block of `length` frames
  // per channel.
  void append(const float* block, std::size_t length, std::size_t frames);
  std::uint64_t framesAppended() const { return framesAppended_; }

  // Copies the kWindow frames that end just before `endFrame` to `window`;
  // frames before the first appended one are silence. `endFrame` lies between
  // framesAppended() - (kHistory - kWindow) and framesAppended().
  void windowEndingAt(std::uint64_t endFrame, float* window) const;

 private:
  // Frames [first, first + frames) of the block, by every channel's weight.
  void mixByWeights(const float* block, std::size_t length, std::size_t first, std::size_t frames);

  std::vector<float> weights_;
  float share_;
  std::vector<float> history_;
  std::uint64_t framesAppended_ = 0;
};

class SpectrumAnalyzer {
 public:
  static constexpr std::size_t kWindow = MonoHistory::kWindow;
  static constexpr std::size_t kBins = 576;
  // The scale's range: a full-scale sine at a bin's centre reads 255, and
  // each step below is kDecibelRange / 255 dB; kDecibelRange under full
  // scale and below reads 0.
  static constexpr double kDecibelRange = 60.0;

  SpectrumAnalyzer();

  // The row of kWindow mono samples. The bins the pointer meter reads are
  // those of the reference computation (reference_row.h) on every build:
  // where the faster one's error bound leaves one of their values in doubt,
  // those bins come from the reference. The other bins, the faster one's,
  // may lie one step from the reference's on the 32-bit host.
  void rowOf(const float* window, std::uint8_t* row);
  // The kBins powers |X[k]|^2 of the faster computation; returns the sum of
  // the windowed samples' magnitudes, which bounds their rounding errors.
  float powersOf(const float* window, float* powers);
  // The value a bin of this power reads: the highest whose least power it
  // reaches; 0 for NaN.
  std::uint8_t valueOf(float power) const;
  // How many rows so far came from the reference computation.
  std::uint64_t referenceRows() const { return referenceRows_; }

 private:
  // Floats that are not negative compare as their bits do. A power's top 14
  // bits name a bucket that spans a ratio of at most 1 + 2^-5, less than a
  // step's, so the value at the bucket's start and one comparison give it.
  static constexpr unsigned kBucketShift = 18;
  static constexpr std::uint32_t kInfinityBits = 0x7F800000;

  double leastPowerOf(int value) const;  // infinity above 255
  bool binsReadAreCertain(const std::uint8_t* row, float magnitudeSum) const;

  reference::SpectrumAnalyzer reference_;
  Fft halfLength_;
  std::vector<float> window_;
  std::vector<float> real_, imaginary_, powers_;
  std::vector<float> unpackReal_, unpackImaginary_;  // exp(-2 pi i k / kWindow)
  std::array<std::uint32_t, 257> stepBits_;           // the least power reading each value, and one above all
  std::array<std::uint8_t, (kInfinityBits >> kBucketShift) + 1> firstValues_;
  std::uint64_t referenceRows_ = 0;
};

}  // namespace audio
