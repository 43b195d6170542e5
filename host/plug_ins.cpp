/*
 * Drives the two plug-ins, each from a folder that outlives its loaded DLL. The leveler is called
 * directly. The meter gets sample windows through a ring: nextWindow() and render() fill
 * positions, run() takes them in order on the meter's thread, and with a helper makeOddRows()
 * prepares the odd ones ahead. Call start(), then awaitStart(), then the renders, then finish(),
 * which joins the threads before results and failures are read.
 */
#include "plug_ins.h"

#include <cstring>

#include "pointer_art.h"
#include "stopwatch.h"

namespace host {
namespace {

// Messages of the plug-in classes name the DLL's copy; the user knows the
// original, and the Windows error number alone says little.
HostError aboutUserDll(const HostError& error, const std::string& copyPath, const std::string& userPath) {
  std::string message = error.what();
  // A leading path goes together with the ": " or single space after it. "cannot load <copy>:
  // error 193" ends up as "<user's path>: cannot load it: not a 32-bit Windows DLL".
  if (message.rfind(copyPath, 0) == 0) message.erase(0, copyPath.size() + (message.compare(copyPath.size(), 2, ": ") == 0 ? 2 : 1));
  for (std::size_t at; (at = message.find(copyPath)) != std::string::npos;) message.replace(at, copyPath.size(), "it");
  const std::string badFormat = "error " + std::to_string(ERROR_BAD_EXE_FORMAT);
  if (const std::size_t at = message.find(badFormat); at != std::string::npos)
    message.replace(at, badFormat.size(), "not a 32-bit Windows DLL");
  return HostError(userPath + ": " + message);
}

std::unique_ptr<PluginFolder> folderFor(const std::string& dllPath) {
  try {
    return std::make_unique<PluginFolder>(dllPath);
  } catch (const HostError&) {
    throw HostError(dllPath + ": cannot be read (missing or not accessible)");
  }
}

std::string iniSection(const leveler::LevelerSettings& settings) {
  std::string text = "[Quindle v1.0]\r\n";
  for (const leveler::SettingField& field : leveler::kSettingFields)
    text += std::string(field.key) + "=" + std::to_string(field.get(settings)) + "\r\n";
  return text;
}

}  // namespace

LevelerPlugIn::LevelerPlugIn(const std::string& dllPath, const leveler::LevelerSettings& settings, int channels)
    : folder_(folderFor(dllPath)) {
  // The settings must be in the folder before the DLL is loaded. folder_ is declared before dsp_,
  // so on destruction the DLL is unloaded before its file is deleted.
  folder_->writeIni(iniSection(settings));
  try {
    dsp_ = std::make_unique<DspPlugin>(folder_->dllPath(), channels);
  } catch (const HostError& e) {
    throw aboutUserDll(e, folder_->dllPath(), dllPath);
  }
}

LevelerPlugIn::~LevelerPlugIn() {
  if (started_) try {
      finish();
    } catch (const HostError&) {  // already on an error path
    }
}

void LevelerPlugIn::start() {
  dsp_->start();
  started_ = true;
}

void LevelerPlugIn::process(float* block, bool shortBlocks) const {
  if (shortBlocks) dsp_->processShort(block);
  else dsp_->processLong(block);
}

void LevelerPlugIn::finish() {
  // Cleared first, so that the destructor does not finish the plug-in a second time if this call
  // throws.
  started_ = false;
  dsp_->finish();
}

// handles_ and pictures_ share one index, the pointer's number. A missing resource throws, so a
// constructed object has both for every number.
PointerImages::PointerImages(HMODULE meter) {
  for (int index = 0; index < quillet::kPointerCount; ++index) {
    const int resource = quillet::pointerResourceId(index);
    const HCURSOR pointer = LoadCursorA(meter, MAKEINTRESOURCEA(resource));
    if (!pointer) throw HostError("the meter has no pointer resource " + std::to_string(resource));
    handles_.push_back(pointer);
    pictures_.push_back(capturePointer(pointer));
  }
}

int PointerImages::indexOf(const CursorRecorder::Installation& installation) const {
  // An index the recorder already knows settles it; otherwise the picture is compared, with the
  // opaque counts first to spare most full comparisons. Of equal pictures the lowest index wins.
  if (installation.knownIndex >= 0) return installation.knownIndex;
  if (!installation.valid) return -1;
  const PointerPicture& picture = installation.picture;
  for (int index = 0; index < quillet::kPointerCount; ++index)
    if (pictures_[index].opaqueCount() == picture.opaqueCount() && pictures_[index] == picture) return index;
  return -1;
}

MeterThread::MeterThread(const std::string& dllPath, HandOver handOver, bool helper)
    : dllPath_(dllPath),
      handOver_(handOver),
      helped_(helper),
      folder_(folderFor(dllPath)),
      started_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
  // Auto-reset, so each wake is used up by one wait; started_ is manual-reset and stays signalled
  // once the meter has started or failed.
  rowAwaited_.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!rowAwaited_.event || !started_) throw HostError("cannot create the meter thread's events");
  try {
    vis_ = std::make_unique<VisPlugin>(folder_->dllPath());
    images_ = std::make_unique<PointerImages>(vis_->instance());
    recorder_ = std::make_unique<CursorRecorder>(vis_->instance(), handOver_, images_->handles());
  } catch (const HostError& e) {
    throw aboutUserDll(e, folder_->dllPath(), dllPath);
  }
}

MeterThread::~MeterThread() {
  if (thread_) stop();
  for (const HANDLE handle : {rowAwaited_.event, started_})
    if (handle) CloseHandle(handle);
}

int MeterThread::renderInterval() const { return vis_->module().renderInterval > 0 ? vis_->module().renderInterval : 15; }

void MeterThread::start(std::uint64_t renders) {
  // Sized before the thread exists: run() stores into it while the caller reads earlier entries
  // through imageAfter(), so it must not grow later.
  renderedImages_.resize(renders);
  thread_ = std::make_unique<HostThread>([this] { run(); });
}

void MeterThread::awaitStart() {
  WaitForSingleObject(started_, INFINITE);
  // run() writes startFailed_ before setting the event, so it can be read here without a lock.
  // Resetting thread_ joins the thread, which has already left run(), and keeps the destructor
  // from calling stop(). The helper starts only after a good start, so a failure leaves none to
  // end.
  if (startFailed_) {
    thread_.reset();
    throw HostError(dllPath_ + ": the meter's start slot failed");
  }
  if (helped_) helper_ = std::make_unique<HostThread>([this] { makeOddRows(); });
}

// Positions keep counting while slots repeat: position 300 uses slot 44.
float* MeterThread::nextWindow() { return slots_[ring_.waitForRoom() % kSlots].window; }

void MeterThread::render() { ring_.filled(); }

std::vector<int> MeterThread::finish() {
  // Joins both threads first, so failure_ and the images can be read without a lock.
  // renderedImages_ has room for the most renders announced; only those done are returned.
  stop();
  throwIfFailed();
  return {renderedImages_.begin(), renderedImages_.begin() + rendersDone()};
}

void MeterThread::stop() {
  // The next free position becomes the end mark: after ten windows at 0 to 9, stopAt_ is 10 and
  // run() leaves its loop there. It must be set before filled(), or run() could take the mark for
  // a window. wakeReaders() makes a helper waiting in follow() look at stopAt_ again.
  InterlockedExchange(&stopAt_, ring_.waitForRoom());
  ring_.filled();
  ring_.wakeReaders();
  thread_.reset();  // waits for them
  helper_.reset();
}

void MeterThread::throwIfFailed() const {
  if (!failure_.empty()) throw HostError(dllPath_ + ": " + failure_);
}

void MeterThread::run() {
  startFailed_ = vis_->start() != 0;
  noteInstallations();
  imageAtStart_ = readShared(latestImage_);
  SetEvent(started_);
  if (startFailed_) return;
  // A player's visualization thread handles its window's messages between
  // renders. Each look is a round trip to Wine's server, so here it looks
  // whenever the ring is empty, and once per second of audio besides.
  for (std::uint64_t renders = 1;; ++renders) {
    const LONG position = ring_.waitForFilled(true);
    if (position == readShared(stopAt_)) break;
    takeRow(position, slots_[position % kSlots]);
    // After a failure the loop goes on taking rows and freeing slots without rendering, so that a
    // caller waiting for room is not stuck.
    if (failure_.empty()) renderRow();
    if (renders % kRendersBetweenMessages == 0) handleThreadMessages();
    // Stored before the count rises, so a caller that sees n renders done can read imageAfter(n).
    renderedImages_[position] = readShared(latestImage_);
    InterlockedIncrement(&rendersDone_);
    ring_.emptied();
  }
  vis_->finish();
  noteInstallations();
}

// Puts the slot's row in the meter's record: made here, or by the helper for
// odd positions where there is one.
void MeterThread::takeRow(LONG position, Slot& slot) {
  std::uint8_t* row = vis_->module().spectrum[0];
  if (!helped_ || position % 2 == 0) {
    const Stopwatch watch;
    spectrum_.rowOf(slot.window, row);
    rowSeconds_ += watch.seconds();
    return;
  }
  // The helper sets rowMade after the row is complete. It is cleared before the slot is freed,
  // because positions 1 and 257 share slot 1 and a stale flag would pass off the old row as the
  // new one. kSlots is even, so a slot keeps serving either odd or even positions.
  waitUntil([&slot] { return readShared(slot.rowMade) != 0; }, rowAwaited_);
  std::memcpy(row, slot.row, sizeof slot.row);
  InterlockedExchange(&slot.rowMade, 0);
}

// The helper's thread: the rows of odd positions, ahead of the meter's
// thread, which frees no slot before taking its row.
void MeterThread::makeOddRows() {
  for (LONG position = 1;; position += 2) {
    // stopAt_ is -1 until stop() sets it, hence the first test. It is asked again after the wait
    // because the end mark counts as written: with stopAt_ at 11, written() exceeds 11 although
    // position 11 holds no samples.
    auto stopped = [this, position] { return readShared(stopAt_) >= 0 && position >= readShared(stopAt_); };
    ring_.follow([&] { return ring_.written() > position || stopped(); });
    if (stopped()) return;
    Slot& slot = slots_[position % kSlots];
    const Stopwatch watch;
    // The helper has an analyzer and a time sum of its own, so the two threads share neither.
    helperSpectrum_.rowOf(slot.window, slot.row);
    helperRowSeconds_ += watch.seconds();
    InterlockedExchange(&slot.rowMade, 1);
    wake(rowAwaited_);
  }
}

void MeterThread::renderRow() {
  try {
    const Stopwatch watch;
    vis_->render();
    noteInstallations();
    renderSeconds_ += watch.seconds();
  } catch (const std::exception& e) {
    // Kept as text, since the exception must not leave the thread; finish() throws it as a
    // HostError on the caller's thread.
    failure_ = e.what();
  }
}

void MeterThread::noteInstallations() {
  // seen_ counts the installations already handled, so each is looked up once and the last one
  // stays in latestImage_.
  const auto& installations = recorder_->installations();
  for (; seen_ < installations.size(); ++seen_)
    InterlockedExchange(&latestImage_, images_->indexOf(installations[seen_]));
  // The recorder keeps every installation; a fresh one keeps memory flat over long files.
  if (seen_ >= 1000) {
    // `installations` may refer into the old recorder, so it must not be used past this point. The
    // old recorder is gone before the new one is made, and seen_ restarts with the new list.
    recorder_.reset();
    recorder_ = std::make_unique<CursorRecorder>(vis_->instance(), handOver_, images_->handles());
    seen_ = 0;
  }
}

}  // namespace host
