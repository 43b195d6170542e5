// Both plug-ins as the host program drives them, each from a folder of its
// own: the leveler on the caller's thread, the meter on a thread of its own
// as the player runs its visualization, with its pointer installations
// recorded instead of made.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cursor_recorder.h"
#include "frequency_row.h"
#include "leveler_settings.h"
#include "plugin_host.h"
#include "slot_ring.h"
#include "vis_host.h"

namespace host {

class LevelerPlugIn {
 public:
  // Writes `settings` into plugin.ini beside the copy, then loads it.
  LevelerPlugIn(const std::string& dllPath, const leveler::LevelerSettings& settings, int channels);
  ~LevelerPlugIn();  // finishes a started plug-in
  LevelerPlugIn(const LevelerPlugIn&) = delete;
  LevelerPlugIn& operator=(const LevelerPlugIn&) = delete;

  // Frames per channel of a block the plug-in takes.
  static std::size_t blockLength(bool shortBlocks) { return shortBlocks ? 576 : 1152; }

  const DspPlugin& plugin() const { return *dsp_; }
  void start();
  void process(float* block, bool shortBlocks) const;
  void finish();

 private:
  std::unique_ptr<PluginFolder> folder_;
  std::unique_ptr<DspPlugin> dsp_;
  bool started_ = false;
};

// Which of the meter's 21 images a pointer is, as loaded from the DLL's own
// resources with the call the meter makes: the same shared handles it hands
// over where nothing is taken from it, and their pictures for fresh pointers.
class PointerImages {
 public:
  explicit PointerImages(HMODULE meter);
  const std::vector<HCURSOR>& handles() const { return handles_; }
  // -1 for a pointer that is none of them (the one restored at finish).
  int indexOf(const CursorRecorder::Installation& installation) const;

 private:
  std::vector<HCURSOR> handles_;
  std::vector<PointerPicture> pictures_;
};

// The meter fed in order through a bounded queue with the samples of each
// render's spectrum row, which its thread makes into the row: the meter and
// the rows take their time beside the block loop, not in it. A row takes
// longer than the block loop's share of a render, so where cores are left for
// it a helper thread makes every other row ahead of the meter's thread. The
// meter's start, renders and
// finish all run on its thread, which owns the meter's hidden window and
// handles its messages while it waits for rows.
class MeterThread {
 public:
  // `handOver`: what the host's SetSystemCursor does with the meter's
  // pointers; `helper`: whether a helper thread makes every other row.
  MeterThread(const std::string& dllPath, HandOver handOver, bool helper);
  ~MeterThread();  // stops a running thread, the meter finished
  MeterThread(const MeterThread&) = delete;
  MeterThread& operator=(const MeterThread&) = delete;

  int renderInterval() const;
  // Starts the thread, which starts the meter meanwhile. `renders`: the most
  // there will be.
  void start(std::uint64_t renders);
  // Waits for the meter's start; throws HostError if it failed.
  void awaitStart();
  // The mono samples to fill for the next render's row
  // (SpectrumAnalyzer::kWindow of them); waits while the queue is full.
  float* nextWindow();
  // Hands the samples filled last to the meter's thread, which makes their
  // row and renders it.
  void render();
  // How many of the renders handed over have happened, and the image that
  // was installed last (-1: none) once the first `renders` of them had;
  // nobody waits for the meter to catch up.
  std::uint64_t rendersDone() const { return readShared(rendersDone_); }
  int imageAfter(std::uint64_t renders) const { return renders == 0 ? imageAtStart_ : renderedImages_[renders - 1]; }
  // Lets the meter finish and stops the thread; returns the image of each
  // render in order. Throws HostError when a render failed.
  std::vector<int> finish();
  // Time spent making rows (on both threads, summed) and in the meter's renders.
  double rowSeconds() const { return rowSeconds_ + helperRowSeconds_; }
  double renderSeconds() const { return renderSeconds_; }

 private:
  static constexpr LONG kSlots = 256;
  static constexpr std::uint64_t kRendersBetweenMessages = 64;
  struct Slot {
    float window[audio::SpectrumAnalyzer::kWindow];
    std::uint8_t row[audio::SpectrumAnalyzer::kBins];  // made by the helper, for odd positions
    volatile LONG rowMade;
  };

  void run();
  void takeRow(LONG position, Slot& slot);
  void renderRow();
  void makeOddRows();
  void noteInstallations();
  void stop();
  void throwIfFailed() const;

  std::string dllPath_;
  HandOver handOver_;
  bool helped_;
  std::unique_ptr<PluginFolder> folder_;
  std::unique_ptr<VisPlugin> vis_;
  std::unique_ptr<PointerImages> images_;
  std::unique_ptr<CursorRecorder> recorder_;
  audio::SpectrumAnalyzer spectrum_, helperSpectrum_;
  std::vector<Slot> slots_{kSlots};
  SlotRing ring_{kSlots};
  volatile LONG stopAt_ = -1;  // the position that ends the run, once known
  Waiter rowAwaited_;  // the meter's thread, for the helper's row
  HANDLE started_;
  volatile LONG latestImage_ = -1;
  int imageAtStart_ = -1;
  std::vector<int> renderedImages_;  // sized at start: the meter's thread fills it in order
  volatile LONG rendersDone_ = 0;
  std::size_t seen_ = 0;
  double rowSeconds_ = 0, helperRowSeconds_ = 0, renderSeconds_ = 0;
  std::string failure_;
  bool startFailed_ = false;
  std::unique_ptr<HostThread> thread_, helper_;
};

}  // namespace host
