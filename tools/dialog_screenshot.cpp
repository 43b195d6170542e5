// Takes the picture of the leveler's configuration dialog that the README
// shows: opens the dialog in the host, levels a few seconds of a tone so that
// the statistics show, and saves what the screen shows of the dialog as a
// 24-bit BMP (scripts/dialog-screenshot.sh turns it into docs/dialog.png).
//
//   dialog_screenshot DLL OUTPUT.bmp
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "control_ids.h"
#include "plugin_host.h"

namespace {

constexpr int kChannels = 2;
constexpr int kLength = 1152;
constexpr int kBlocks = 200;  // about five seconds at 44.1 kHz

constexpr DWORD kPatienceMs = 10000;

void levelTone(const host::DspPlugin& plugin) {
  std::vector<float> block(kChannels * kLength);
  long sample = 0;
  for (int b = 0; b < kBlocks; ++b, sample += kLength) {
    for (int c = 0; c < kChannels; ++c)
      for (int i = 0; i < kLength; ++i)
        block[c * kLength + i] = static_cast<float>(0.2 * std::sin(2 * 3.14159265 * 440 * (sample + i) / 44100));
    plugin.processLong(block.data());
  }
}

// The window's pixels as the screen shows them, bottom-up BGR rows.
bool saveWindowAsBmp(HWND window, const char* path) {
  RECT frame;
  GetWindowRect(window, &frame);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  const int stride = (3 * width + 3) & ~3;

  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;  // bottom-up, as BMP files store rows
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  info.biSizeImage = stride * height;

  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  const bool copied = BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
  GdiFlush();

  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + info.biSizeImage;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(static_cast<const char*>(bits), info.biSizeImage);

  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return copied && out.good();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DLL OUTPUT.bmp\n", argv[0]);
    return 2;
  }
  try {
    host::PluginFolder folder(argv[1]);
    host::DspPlugin plugin(folder.dllPath(), kChannels);
    plugin.start();
    host::HostThread dialogThread([&] { plugin.configure(); });

    HWND dialog = nullptr;
    if (!host::eventually([&] { return (dialog = FindWindowA(nullptr, "Quindle Configuration")) && IsWindowVisible(dialog); },
                         kPatienceMs)) {
      std::fprintf(stderr, "the dialog did not open\n");
      return 1;
    }
    levelTone(plugin);
    const bool shown = host::eventually([&] { return host::fieldText(dialog, IDC_FILLED_VALUE) == std::to_string(kBlocks); }, kPatienceMs);
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(500);  // let the dialog's thread finish painting
    const bool saved = shown && saveWindowAsBmp(dialog, argv[2]);
    if (saved)
      std::printf("%s: the dialog showing %s, %s, %s\n", argv[2], host::fieldText(dialog, IDC_GAIN_VALUE).c_str(),
                  host::fieldText(dialog, IDC_USED_VALUE).c_str(), host::fieldText(dialog, IDC_FILLED_VALUE).c_str());
    else
      std::fprintf(stderr, shown ? "cannot save %s\n" : "the statistics did not show\n", argv[2]);
    SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    return saved ? 0 : 1;
  } catch (const host::HostError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
