// The plug-in's side of the player's DSP interface, header version 0x10.
// Field order and widths are fixed by the player: every field is 32 bits and
// every callback uses the C calling convention.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#define PLUGIN_CALL __cdecl

struct DspModule;

struct DspHeader {
  std::int32_t version;  // 0x10
  const char* label;
  DspModule* (PLUGIN_CALL* moduleAt)(std::int32_t index);  // module 0, null for any other index
};

struct DspModule {
  const char* label;           // the module's name; also the settings file's section
  HWND parentWindow;           // host: owner of the configuration dialog
  HINSTANCE moduleInstance;    // host: this library, for the settings file and the dialog
  std::int32_t hostWordA;      // host: not read
  std::int32_t channelCount;   // host: channels in each block
  std::int32_t hostWordB;      // host: not read
  void(PLUGIN_CALL* configure)(DspModule* module);
  std::int32_t(PLUGIN_CALL* start)(DspModule* module);
  std::int32_t(PLUGIN_CALL* restart)(DspModule* module);
  void(PLUGIN_CALL* idleHook)(DspModule* module);
  std::int32_t(PLUGIN_CALL* processShort)(DspModule* module, float* samples);  // 576 per channel
  std::int32_t(PLUGIN_CALL* processLong)(DspModule* module, float* samples);   // 1152 per channel
  void(PLUGIN_CALL* finish)(DspModule* module);
  void* pluginData;
};

inline constexpr std::int32_t kDspHeaderVersion = 0x10;
using GetDspHeader = const DspHeader*(PLUGIN_CALL*)();

static_assert(sizeof(DspHeader) == 12, "the player reads three 32-bit fields");
static_assert(offsetof(DspHeader, moduleAt) == 8);
static_assert(sizeof(DspModule) == 14 * 4, "the player reads fourteen 32-bit fields");
static_assert(offsetof(DspModule, channelCount) == 16);
static_assert(offsetof(DspModule, configure) == 24);
static_assert(offsetof(DspModule, processShort) == 40);
static_assert(offsetof(DspModule, finish) == 48);
static_assert(offsetof(DspModule, pluginData) == 52);
