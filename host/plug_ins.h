// Both plug-ins as the host program drives them, each from a folder of its
// own: the leveler on the caller's thread with its dialog open for the
// statistics, the meter on a thread of its own as the player runs its
// visualization, with its pointer installations recorded instead of made.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cursor_recorder.h"
#include "leveler_settings.h"
#include "plugin_host.h"
#include "statistics_dialog.h"
#include "vis_host.h"

namespace host {

class LevelerPlugIn {
 public:
  // Writes `settings` into plugin.ini beside the copy, then loads it.
  LevelerPlugIn(const std::string& dllPath, const leveler::LevelerSettings& settings, int channels);
  ~LevelerPlugIn();  // finishes a started plug-in
  LevelerPlugIn(const LevelerPlugIn&) = delete;
  LevelerPlugIn& operator=(const LevelerPlugIn&) = delete;

  const PluginFolder& folder() const { return *folder_; }
  // Starts the plug-in and opens its dialog; without a dialog, the
  // statistics stay empty (and a note says so).
  void start();
  void process(float* block, bool shortBlocks) const;
  // Returns the seconds spent waiting for the dialog.
  double readStatistics(DialogStatistics& statistics) { return dialog_ ? dialog_->read(statistics) : 0; }
  void finish();

 private:
  std::unique_ptr<PluginFolder> folder_;
  std::unique_ptr<DspPlugin> dsp_;
  std::unique_ptr<StatisticsDialog> dialog_;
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

// The meter fed spectrum rows in order through a bounded queue. Its start,
// renders and finish all run on its thread, which owns the meter's hidden
// window and handles its messages while it waits for rows.
class MeterThread {
 public:
  // `handOver`: what the host's SetSystemCursor does with the meter's pointers.
  MeterThread(const std::string& dllPath, HandOver handOver);
  ~MeterThread();  // stops a running thread, the meter finished
  MeterThread(const MeterThread&) = delete;
  MeterThread& operator=(const MeterThread&) = delete;

  int renderInterval() const;
  // Starts the thread, which starts the meter; throws HostError if it fails.
  void start();
  // The row to fill for the next render; waits while the queue is full.
  std::uint8_t* nextRow();
  // Hands the row filled last to the meter.
  void render();
  // The image the latest render handed over installed (-1: none), once
  // every render handed over so far has happened.
  int latestImage();
  // Lets the meter finish and stops the thread; returns the image of each
  // render in order. Throws HostError when a render failed.
  std::vector<int> finish();
  // Time spent in the meter's renders, on its thread.
  double renderSeconds() const { return renderSeconds_; }

 private:
  static constexpr std::size_t kSlots = 256;
  static constexpr std::uint64_t kRendersBetweenMessages = 64;
  struct Slot {
    std::uint8_t row[kVisRowLength];
    bool stop;
  };

  void run();
  void waitForRow();
  void renderRow(const std::uint8_t* row);
  void noteInstallations();
  void stop();
  void throwIfFailed() const;

  std::string dllPath_;
  HandOver handOver_;
  std::unique_ptr<PluginFolder> folder_;
  std::unique_ptr<VisPlugin> vis_;
  std::unique_ptr<PointerImages> images_;
  std::unique_ptr<CursorRecorder> recorder_;
  // Rows pass through a ring of slots. Each side advances its own count of
  // rows, so a row costs no system call (under Wine each one is a round trip
  // to its server); a side waits on an event only when the ring is full or
  // empty, and the other side sets that event only when told someone waits.
  std::vector<Slot> slots_{kSlots};
  volatile LONG written_ = 0, read_ = 0;
  volatile LONG writerWaits_ = 0, readerWaits_ = 0, imageAwaited_ = 0;
  HANDLE rowRead_, rowWritten_, rendered_, started_;
  volatile LONG handedOver_ = 0;
  volatile LONG latestImage_ = -1;
  std::vector<int> renderedImages_;
  std::size_t seen_ = 0;
  double renderSeconds_ = 0;
  std::string failure_;
  bool startFailed_ = false;
  std::unique_ptr<HostThread> thread_;
};

}  // namespace host
