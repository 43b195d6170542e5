// A DSP plug-in that holds the host inside its 50th block until the test that
// started the host lets it go, so that the test sees the host mid-run for as
// long as it looks, with no time to guess. The test names itself in
// HOLDING_DSP_TEST_PID and creates the events "holding_dsp.PID.held", which
// the plug-in sets on holding, and "holding_dsp.PID.release". Without them
// it holds nothing; should the test end first, the host goes on. Every other
// slot does nothing; its configure slot shows no dialog.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "dsp_abi.h"

namespace {

constexpr int kHeldBlock = 50;

void holdForTheTest() {
  char pid[16];
  const DWORD length = GetEnvironmentVariableA("HOLDING_DSP_TEST_PID", pid, sizeof pid);
  if (length == 0 || length >= sizeof pid) return;
  const std::string name = std::string("holding_dsp.") + pid;
  const HANDLE held = OpenEventA(EVENT_MODIFY_STATE, FALSE, (name + ".held").c_str());
  const HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, (name + ".release").c_str());
  const HANDLE test = OpenProcess(SYNCHRONIZE, FALSE, std::strtoul(pid, nullptr, 10));
  if (held && release && test && SetEvent(held)) {
    const HANDLE ends[] = {release, test};
    WaitForMultipleObjects(2, ends, FALSE, INFINITE);
  }
  for (HANDLE handle : {held, release, test})
    if (handle) CloseHandle(handle);
}

std::int32_t PLUGIN_CALL process(DspModule*, std::int32_t frames) {
  static int blocks = 0;
  if (++blocks == kHeldBlock) holdForTheTest();
  return frames;
}

void PLUGIN_CALL nothing(DspModule*) {}
std::int32_t PLUGIN_CALL started(DspModule*) { return 0; }
std::int32_t PLUGIN_CALL processShort(DspModule* module, float*) { return process(module, 576); }
std::int32_t PLUGIN_CALL processLong(DspModule* module, float*) { return process(module, 1152); }

DspModule module = {
    "Holding DSP", nullptr, nullptr, 0, 0, 0,  // the label, then the host's fields
    nothing,       started, started, nothing,  // configure, start, restart, idleHook
    processShort,  processLong, nothing,       // processShort, processLong, finish
    nullptr};

DspModule* PLUGIN_CALL moduleAt(std::int32_t index) { return index == 0 ? &module : nullptr; }

const DspHeader header = {kDspHeaderVersion, "Holding DSP", moduleAt};

}  // namespace

extern "C" __declspec(dllexport) const DspHeader* PLUGIN_CALL winampDSPGetHeader() { return &header; }
