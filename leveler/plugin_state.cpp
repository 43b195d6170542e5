#include "plugin_state.h"

#include "extended_precision.h"
#include "settings_file.h"

namespace leveler {
namespace {

// A critical section that initialises itself on first use, from whichever
// thread gets there first, so the library's load entry does no work.
class LazyLock {
 public:
  void lock() {
    if (InterlockedCompareExchange(&state_, 0, 0) != kReady) initialise();
    EnterCriticalSection(&section_);
  }
  void unlock() { LeaveCriticalSection(&section_); }
  // The section keeps a record on the process heap, which every load and
  // unload of the library would otherwise leave behind. No destructor does
  // this: the library runs no destructors, its entry point calls this.
  void release() {
    if (state_ == kReady) DeleteCriticalSection(&section_);
  }

 private:
  static constexpr LONG kUninitialised = 0, kInitialising = 1, kReady = 2;

  void initialise() {
    if (InterlockedCompareExchange(&state_, kInitialising, kUninitialised) == kUninitialised) {
      InitializeCriticalSection(&section_);
      InterlockedExchange(&state_, kReady);
      return;
    }
    while (InterlockedCompareExchange(&state_, 0, 0) != kReady) Sleep(0);
  }

  volatile LONG state_ = kUninitialised;  // accessed only through Interlocked functions
  CRITICAL_SECTION section_{};
};

class ScopedLock {
 public:
  explicit ScopedLock(LazyLock& lock) : lock_(lock) { lock_.lock(); }
  ~ScopedLock() { lock_.unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  LazyLock& lock_;
};

// Everything below has static storage and is zero until first used; the
// engine's magnitude stores take no space in the file.
LazyLock stateLock;
LevelerEngine engine;
LevelerSettings settings;
// The settings in memory are the user's: read from the file, or set in the
// dialog. Until then a restart tries the file again and nothing is saved.
bool settingsLoaded = false;
std::optional<LevelerStats> lastStats;  // of the last block since the last restart

std::optional<LevelerStats> levelBlockLocked(const DspModule& module, BlockLength length, float* samples) {
  const ExtendedPrecision precision;
  lastStats = engine.processBlock(length, samples, module.channelCount);
  return lastStats;
}

}  // namespace

bool restartEngine(const DspModule& module) {
  bool loaded;
  {
    ScopedLock guard(stateLock);
    loaded = settingsLoaded;
  }
  // The file is read outside the lock; should two threads both make the first
  // restart, both read it and the first to finish keeps its result.
  const std::optional<LevelerSettings> fromFile = loaded ? std::nullopt : readSettingsFile(module);
  ScopedLock guard(stateLock);
  const bool replaced = !settingsLoaded && fromFile;
  if (replaced) {
    settings = *fromFile;
    settingsLoaded = true;
  }
  const ExtendedPrecision precision;
  engine.restart(settings);
  lastStats.reset();
  return replaced;
}

void setEngineTarget(std::uint32_t targetThousandths) {
  ScopedLock guard(stateLock);
  const ExtendedPrecision precision;
  engine.setTarget(targetThousandths);
}

std::optional<LevelerStats> processEngineBlock(const DspModule& module, BlockLength length, float* samples) {
  {
    ScopedLock guard(stateLock);
    if (engine.hasRestarted()) return levelBlockLocked(module, length, samples);
  }
  restartEngine(module);
  ScopedLock guard(stateLock);
  return levelBlockLocked(module, length, samples);
}

std::optional<LevelerStats> lastBlockStats() {
  ScopedLock guard(stateLock);
  return lastStats;
}

LevelerSettings currentSettings() {
  ScopedLock guard(stateLock);
  return settings;
}

void storeSetting(const SettingField& field, std::uint32_t value) {
  ScopedLock guard(stateLock);
  field.set(settings, value);
  settingsLoaded = true;
}

void saveSettings(const DspModule& module) {
  LevelerSettings toWrite;
  {
    ScopedLock guard(stateLock);
    if (!settingsLoaded) return;
    toWrite = settings;
  }
  writeSettingsFile(module, toWrite);
}

void releaseStateLock() { stateLock.release(); }

}  // namespace leveler
