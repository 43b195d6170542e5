#include "plug_ins.h"

#include <cstdio>
#include <cstring>

#include "pointer_art.h"
#include "stopwatch.h"

namespace host {
namespace {

// Messages of the plug-in classes name the DLL's copy; the user knows the
// original, and the Windows error number alone says little.
HostError aboutUserDll(const HostError& error, const std::string& copyPath, const std::string& userPath) {
  std::string message = error.what();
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

// The meter's window lives on its thread, which handles its messages between
// renders as a player's visualization thread does.
void handleMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

LONG readShared(volatile LONG& value) { return InterlockedCompareExchange(&value, 0, 0); }

// Waits until `ready` holds, on `event` whenever it does not: `waiting` tells
// the other side to set the event. The wait is short, so that an event set
// just before `waiting` was seen costs a millisecond at most, never a hang.
template <class Ready>
void waitUntil(Ready ready, volatile LONG& waiting, HANDLE event) {
  while (!ready()) {
    InterlockedExchange(&waiting, 1);
    if (!ready()) WaitForSingleObject(event, 1);
    InterlockedExchange(&waiting, 0);
  }
}

void wake(volatile LONG& waiting, HANDLE event) {
  if (readShared(waiting)) SetEvent(event);
}

}  // namespace

LevelerPlugIn::LevelerPlugIn(const std::string& dllPath, const leveler::LevelerSettings& settings, int channels)
    : folder_(folderFor(dllPath)) {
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
  try {
    dialog_ = std::make_unique<StatisticsDialog>(*dsp_);
  } catch (const HostError& e) {
    std::printf("Note: %s; gain, window filled and samples used stay empty\n", e.what());
  }
}

void LevelerPlugIn::process(float* block, bool shortBlocks) const {
  if (shortBlocks) dsp_->processShort(block);
  else dsp_->processLong(block);
}

void LevelerPlugIn::finish() {
  started_ = false;
  if (dialog_) dialog_->pressOk();
  dsp_->finish();
}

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
  if (installation.knownIndex >= 0) return installation.knownIndex;
  if (!installation.valid) return -1;
  const PointerPicture& picture = installation.picture;
  for (int index = 0; index < quillet::kPointerCount; ++index)
    if (pictures_[index].opaqueCount() == picture.opaqueCount() && pictures_[index] == picture) return index;
  return -1;
}

MeterThread::MeterThread(const std::string& dllPath, HandOver handOver)
    : dllPath_(dllPath),
      handOver_(handOver),
      folder_(folderFor(dllPath)),
      rowRead_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      rowWritten_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      rendered_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      started_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
  if (!rowRead_ || !rowWritten_ || !rendered_ || !started_) throw HostError("cannot create the meter thread's queue");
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
  for (const HANDLE handle : {rowRead_, rowWritten_, rendered_, started_})
    if (handle) CloseHandle(handle);
}

int MeterThread::renderInterval() const { return vis_->module().renderInterval > 0 ? vis_->module().renderInterval : 15; }

void MeterThread::start() {
  thread_ = std::make_unique<HostThread>([this] { run(); });
  WaitForSingleObject(started_, INFINITE);
  if (startFailed_) {
    thread_.reset();
    throw HostError(dllPath_ + ": the meter's start slot failed");
  }
}

std::uint8_t* MeterThread::nextRow() {
  waitUntil([this] { return readShared(written_) - readShared(read_) < static_cast<LONG>(kSlots); }, writerWaits_,
            rowRead_);
  Slot& slot = slots_[readShared(written_) % kSlots];
  slot.stop = false;
  return slot.row;
}

void MeterThread::render() {
  ++handedOver_;
  InterlockedIncrement(&written_);
  // Setting the event is a round trip to Wine's server: a waiting meter
  // thread looks again within a millisecond anyway, and is woken only before
  // the ring could fill.
  if (readShared(written_) - readShared(read_) >= static_cast<LONG>(kSlots / 2)) wake(readerWaits_, rowWritten_);
}

int MeterThread::latestImage() {
  wake(readerWaits_, rowWritten_);
  waitUntil([this] { return readShared(read_) >= handedOver_; }, imageAwaited_, rendered_);
  throwIfFailed();
  return readShared(latestImage_);
}

std::vector<int> MeterThread::finish() {
  stop();
  throwIfFailed();
  return std::move(renderedImages_);
}

void MeterThread::stop() {
  nextRow();
  slots_[readShared(written_) % kSlots].stop = true;
  InterlockedIncrement(&written_);
  wake(readerWaits_, rowWritten_);
  thread_.reset();  // waits for it
}

void MeterThread::throwIfFailed() const {
  if (!failure_.empty()) throw HostError(dllPath_ + ": " + failure_);
}

void MeterThread::run() {
  startFailed_ = vis_->start() != 0;
  noteInstallations();
  SetEvent(started_);
  if (startFailed_) return;
  for (std::uint64_t renders = 0;; ++renders) {
    waitForRow();
    Slot& slot = slots_[readShared(read_) % kSlots];
    if (slot.stop) break;
    if (failure_.empty()) renderRow(slot.row);
    // A player's visualization thread handles its window's messages between
    // renders. Each look is a round trip to Wine's server, so here it looks
    // about once per second of audio, and whenever the ring is empty.
    if (renders % kRendersBetweenMessages == 0) handleMessages();
    renderedImages_.push_back(readShared(latestImage_));
    InterlockedIncrement(&read_);
    wake(writerWaits_, rowRead_);
    wake(imageAwaited_, rendered_);
  }
  vis_->finish();
  noteInstallations();
}

// The window's messages are handled while the ring is empty, too.
void MeterThread::waitForRow() {
  while (readShared(read_) == readShared(written_)) {
    InterlockedExchange(&readerWaits_, 1);
    if (readShared(read_) == readShared(written_) &&
        MsgWaitForMultipleObjects(1, &rowWritten_, FALSE, 1, QS_ALLINPUT) == WAIT_OBJECT_0 + 1)
      handleMessages();
    InterlockedExchange(&readerWaits_, 0);
  }
}

void MeterThread::renderRow(const std::uint8_t* row) {
  try {
    const Stopwatch watch;
    std::memcpy(vis_->module().spectrum[0], row, kVisRowLength);
    vis_->render();
    noteInstallations();
    renderSeconds_ += watch.seconds();
  } catch (const std::exception& e) {
    failure_ = e.what();
  }
}

void MeterThread::noteInstallations() {
  const auto& installations = recorder_->installations();
  for (; seen_ < installations.size(); ++seen_)
    InterlockedExchange(&latestImage_, images_->indexOf(installations[seen_]));
  // The recorder keeps every installation; a fresh one keeps memory flat over long files.
  if (seen_ >= 1000) {
    recorder_.reset();
    recorder_ = std::make_unique<CursorRecorder>(vis_->instance(), handOver_, images_->handles());
    seen_ = 0;
  }
}

}  // namespace host
