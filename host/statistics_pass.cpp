/*
 * Passes each block from the block loop to every copy through a ring of slots, and the statistics
 * back through a count of seconds. beforeLeveling saves the input in a slot, afterLeveling adds
 * what came of it and releases the slot, and run, on the dialog's thread, levels the saved input
 * and stores what the dialog shows. start comes first, the two block calls alternate, and second
 * may be asked only for an index below secondsRead.
 */
#include "statistics_pass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "print_now.h"
#include "stopwatch.h"

namespace host {
namespace {

// FNV-1a over the samples' bytes: equal blocks give equal digests, and an
// accidental difference all but never does.
std::uint64_t digest(const float* samples, std::size_t count) {
  // Bytes are compared, not values: 0.0 and -0.0 give different digests.
  std::uint64_t hash = 14695981039346656037ull;
  const auto* bytes = reinterpret_cast<const unsigned char*>(samples);
  for (std::size_t i = 0; i < count * sizeof(float); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

}  // namespace

StatisticsPass::StatisticsPass(const std::string& dllPath, const leveler::LevelerSettings& settings, int channels,
                               bool shortBlocks, std::size_t seconds, int copies) {
  for (int turn = 0; turn < copies; ++turn)
    copies_.push_back(std::make_unique<Copy>(dllPath, settings, channels, shortBlocks, seconds, turn, copies));
}

StatisticsPass::~StatisticsPass() = default;

bool StatisticsPass::start() {
  try {
    // Their dialogs open side by side, each on its own thread.
    for (const auto& copy : copies_) copy->open();
    for (const auto& copy : copies_) copy->begin();
  } catch (const HostError& e) {
    printNow(textStream(), "Note: %s; gain, window filled and samples used stay empty\n", e.what());
    // Destroying the copies stops those that had already begun; with none left, the block calls
    // and finish do nothing.
    copies_.clear();
    return false;
  }
  return true;
}

void StatisticsPass::beforeLeveling(const float* block) {
  for (const auto& copy : copies_) copy->beforeLeveling(block);
}

void StatisticsPass::afterLeveling(const float* block, std::size_t secondsEnded) {
  for (const auto& copy : copies_) copy->afterLeveling(block, secondsEnded);
}

std::size_t StatisticsPass::secondsRead() const {
  // Stays SIZE_MAX without copies. Otherwise the copy furthest behind decides: next reads of 4 and
  // 3 mean that seconds 0 to 2 are ready.
  std::size_t read = SIZE_MAX;
  for (const auto& copy : copies_) read = std::min(read, copy->nextToRead());
  return read;
}

const DialogStatistics& StatisticsPass::second(std::size_t index) const {
  return copies_[index % copies_.size()]->second(index);
}

void StatisticsPass::finish() {
  for (const auto& copy : copies_) copy->finish();
}

double StatisticsPass::busySeconds() const {
  double seconds = 0;
  for (const auto& copy : copies_) seconds += copy->busySeconds();
  return seconds;
}

// The size of read_ is rounded up: 5 seconds over 2 copies give each 3 entries, of which copy 1
// uses 2.
StatisticsPass::Copy::Copy(const std::string& dllPath, const leveler::LevelerSettings& settings, int channels,
                           bool shortBlocks, std::size_t seconds, int turn, int turns)
    : leveler_(dllPath, settings, channels),
      shortBlocks_(shortBlocks),
      blockFloats_(channels * LevelerPlugIn::blockLength(shortBlocks)),
      turn_(turn),
      turns_(turns),
      inputs_(kSlots * blockFloats_),
      slots_(kSlots),
      read_((seconds + turns - 1) / turns) {}

StatisticsPass::Copy::~Copy() {
  if (running_) stop();
}

void StatisticsPass::Copy::open() {
  leveler_.start();
  dialog_ = std::make_unique<StatisticsDialog>(leveler_.plugin());
}

void StatisticsPass::Copy::begin() {
  dialog_->awaitShown();
  dialog_->beginInside([this] { run(); });
  running_ = true;
}

void StatisticsPass::Copy::beforeLeveling(const float* block) {
  const std::size_t slot = ring_.waitForRoom() % kSlots;
  std::memcpy(&inputs_[slot * blockFloats_], block, blockFloats_ * sizeof(float));
}

void StatisticsPass::Copy::afterLeveling(const float* block, std::size_t secondsEnded) {
  Slot& slot = slots_[ring_.written() % kSlots];
  slot.secondsEnded = secondsEnded;
  if (secondsEnded) slot.outputDigest = digest(block, blockFloats_);
  // Comes last, as it hands the slot to run: samples, seconds and digest must be in place by then.
  ring_.filled();
}

std::size_t StatisticsPass::Copy::nextToRead() const {
  const std::size_t passed = readShared(secondsPassed_);
  // Rounds up to this copy's next turn: for turn 1 of 2, 4 seconds passed give 4 + 3 % 2 = 5, and
  // 5 passed give 5 + 2 % 2 = 5.
  return passed + (turn_ + turns_ - passed % turns_) % turns_;
}

void StatisticsPass::Copy::finish() {
  if (running_) stop();
  if (!failure_.empty())
    printNow(textStream(), "Note: %s; gain, window filled and samples used stay empty in its seconds from there on\n",
             failure_.c_str());
  if (dialog_) dialog_->pressOk();
  leveler_.finish();
}

void StatisticsPass::Copy::stop() {
  running_ = false;
  // The end takes a position in the ring like a block, so run levels all blocks queued before it.
  // It is set before filled() lets run reach that position, or run would level a slot without a
  // new block.
  InterlockedExchange(&stopAt_, ring_.waitForRoom());
  ring_.filled();
  ring_.wakeReaders();
  dialog_->waitForWork();
}

// The dialog's thread, inside the dialog's message loop. Its waits for blocks
// handle no messages, so a refresh is handled only when read.
void StatisticsPass::Copy::run() {
  for (;;) {
    const LONG position = ring_.waitForFilled(false);
    if (position == readShared(stopAt_)) break;
    const std::size_t slot = position % kSlots;
    // After a failure slots are still emptied and seconds still counted, so that neither the block
    // loop nor secondsRead stalls.
    if (failure_.empty()) levelSlot(slot);
    else passSeconds(slots_[slot].secondsEnded, false);
    ring_.emptied();
  }
}

void StatisticsPass::Copy::levelSlot(std::size_t slot) {
  const Stopwatch watch;
  float* block = &inputs_[slot * blockFloats_];
  const Slot& told = slots_[slot];
  leveler_.process(block, shortBlocks_);
  ++blocksLeveled_;
  if (told.secondsEnded && digest(block, blockFloats_) != told.outputDigest)
    failure_ = "the leveler's copy for the statistics leveled block " + std::to_string(blocksLeveled_) +
               " otherwise than the leveler whose output is written";
  passSeconds(told.secondsEnded, failure_.empty());
  busySeconds_ += watch.seconds();
}

// The seconds the block just leveled ended; those of this copy's turns get
// the dialog's statistics if it was leveled as written, else stay empty.
void StatisticsPass::Copy::passSeconds(std::size_t count, bool asWritten) {
  const std::size_t first = readShared(secondsPassed_);
  bool shown = false;
  DialogStatistics statistics;
  for (std::size_t second = first; second < first + count; ++second) {
    if (second % turns_ != turn_) continue;
    // One read serves all of this copy's seconds that the block ended.
    if (asWritten && !shown) {
      if (!dialog_->read(statistics))
        failure_ = "the dialog of the leveler's copy for the statistics took no more messages";
      shown = true;
    }
    read_[second / turns_] = statistics;
  }
  // Published after read_ is written, so that a thread seeing the new count through nextToRead
  // finds the statistics there.
  InterlockedExchange(&secondsPassed_, static_cast<LONG>(first + count));
}

}  // namespace host
