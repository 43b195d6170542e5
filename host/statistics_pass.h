// The leveler's statistics at the blocks that end each second of audio, as
// its dialog shows them, with no wait for the dialog in the block loop. The
// dialog shows the latest block whenever it gets to a refresh, so copies of
// the leveler, each loaded from a folder of its own with the same settings,
// level a copy of every block inside their dialogs' message loops, where the
// refresh that a second's last block posts is handled before the next block
// is leveled. Reading a dialog costs more than leveling a second, so the
// copies take turns: with two, each reads every other second. The output of
// each block read after is checked against the block loop's: the numbers
// shown are those of the blocks written.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "leveler_settings.h"
#include "plug_ins.h"
#include "slot_ring.h"
#include "statistics_dialog.h"

namespace host {

class StatisticsPass {
 public:
  // `seconds`: how many the input has, the last one perhaps short.
  StatisticsPass(const std::string& dllPath, const leveler::LevelerSettings& settings, int channels,
                 bool shortBlocks, std::size_t seconds, int copies);
  ~StatisticsPass();  // stops the copies still running
  StatisticsPass(const StatisticsPass&) = delete;
  StatisticsPass& operator=(const StatisticsPass&) = delete;

  // Starts the copies, each inside its dialog. False, with a note printed,
  // when there is no dialog to read: the statistics stay empty.
  bool start();
  // From the block loop, for each block: before it is leveled, which waits
  // while a copy is a queue's length behind, and after, with the number of
  // seconds it ended.
  void beforeLeveling(const float* block);
  void afterLeveling(const float* block, std::size_t secondsEnded);
  // How many seconds, from the first on, have their statistics read; more
  // come as the copies go on.
  std::size_t secondsRead() const;
  const DialogStatistics& second(std::size_t index) const;
  // Lets the copies end and waits for them, then closes their dialogs and
  // finishes them. Prints a note when a copy stopped reading.
  void finish();
  int copies() const { return static_cast<int>(copies_.size()); }
  // Time the copies spent leveling and reading, summed.
  double busySeconds() const;

 private:
  // One copy with its dialog, reading the seconds `turn`, `turn + turns`, ...
  class Copy {
   public:
    Copy(const std::string& dllPath, const leveler::LevelerSettings& settings, int channels, bool shortBlocks,
         std::size_t seconds, int turn, int turns);
    ~Copy();
    // Starts the copy and lets its dialog open; then, once it shows, begins
    // leveling inside it. Each throws HostError when there is no dialog to read.
    void open();
    void begin();
    void beforeLeveling(const float* block);
    void afterLeveling(const float* block, std::size_t secondsEnded);
    // The first second of this copy's turns that it has not read yet.
    std::size_t nextToRead() const;
    const DialogStatistics& second(std::size_t index) const { return read_[index / turns_]; }
    void finish();
    double busySeconds() const { return busySeconds_; }

   private:
    static constexpr LONG kSlots = 256;  // 6.7 s at 44.1 kHz, so that a read seldom holds up the block loop
    void run();
    void levelSlot(std::size_t slot);
    void passSeconds(std::size_t count, bool asWritten);
    void stop();

    LevelerPlugIn leveler_;
    std::unique_ptr<StatisticsDialog> dialog_;
    bool shortBlocks_;
    std::size_t blockFloats_;
    std::size_t turn_, turns_;
    // What the block loop tells of each block beside its samples.
    struct Slot {
      std::size_t secondsEnded;
      std::uint64_t outputDigest;  // where it ended a second
    };

    std::vector<float> inputs_;  // kSlots blocks
    std::vector<Slot> slots_;
    SlotRing ring_{kSlots};
    volatile LONG stopAt_ = -1;  // the position that ends the run, once known
    std::vector<DialogStatistics> read_;  // this copy's turns, in order
    volatile LONG secondsPassed_ = 0;     // seconds whose last block it has leveled
    std::uint64_t blocksLeveled_ = 0;
    std::string failure_;  // why it stopped reading: from then on its statistics are empty
    double busySeconds_ = 0;
    bool running_ = false;
  };

  std::vector<std::unique_ptr<Copy>> copies_;
};

}  // namespace host
