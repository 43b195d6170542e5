// The plug-in's side of the player's visualization interface, header version
// 0x101. Field order and widths are fixed by the player: every field is 32
// bits except the two sample arrays, and every callback uses the C calling
// convention.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#define VIS_CALL __cdecl

inline constexpr int kVisRows = 2;
inline constexpr int kVisRowLength = 576;

struct VisModule;

struct VisHeader {
  std::int32_t version;  // 0x101
  const char* label;
  VisModule* (VIS_CALL* moduleAt)(std::int32_t index);  // module 0, null for any other index
};

struct VisModule {
  const char* label;            // the module's name; also the hidden window's title
  HWND parentWindow;            // host: owner of message boxes, parent of the hidden window
  HINSTANCE moduleInstance;     // host: this library, for the window class and the pointer images
  std::int32_t hostWordA;       // host: not read
  std::int32_t hostWordB;       // host: not read
  std::int32_t leadTime;        // ms between a render call and its display
  std::int32_t renderInterval;  // ms between render calls
  std::int32_t spectrumChannels;
  std::int32_t waveChannels;
  std::uint8_t spectrum[kVisRows][kVisRowLength];  // host, before each render
  std::uint8_t wave[kVisRows][kVisRowLength];      // host, before each render
  void(VIS_CALL* configure)(VisModule* module);
  std::int32_t(VIS_CALL* start)(VisModule* module);   // 0 on success, 1 on failure
  std::int32_t(VIS_CALL* render)(VisModule* module);  // 0: keep running
  void(VIS_CALL* finish)(VisModule* module);
  void* pluginData;
};

inline constexpr std::int32_t kVisHeaderVersion = 0x101;
using GetVisHeader = const VisHeader*(VIS_CALL*)();

static_assert(sizeof(VisHeader) == 12, "the player reads three 32-bit fields");
static_assert(offsetof(VisHeader, moduleAt) == 8);
static_assert(sizeof(VisModule) == 9 * 4 + 2 * kVisRows * kVisRowLength + 5 * 4,
              "nine 32-bit fields, the two arrays packed, five 32-bit fields");
static_assert(offsetof(VisModule, leadTime) == 20);
static_assert(offsetof(VisModule, waveChannels) == 32);
static_assert(offsetof(VisModule, spectrum) == 36);
static_assert(offsetof(VisModule, wave) == 36 + 1152);
static_assert(offsetof(VisModule, configure) == 2340);
static_assert(offsetof(VisModule, render) == 2348);
static_assert(offsetof(VisModule, pluginData) == 2356);
