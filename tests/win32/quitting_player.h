// The player's own window, as a message-only window of the thread that makes
// it: a quit request posted to it runs the player's quitting there, from
// whatever message loop that thread is in (a plug-in's modal box, say), as a
// tray icon's exit command, a hot key or a second instance would.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>

class QuittingPlayerWindow {
 public:
  // On the player's thread.
  explicit QuittingPlayerWindow(std::function<void()> quitting) : quitting_(std::move(quitting)) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kClassName;
    RegisterClassA(&windowClass);  // once per process; later calls find it registered
    window_ = CreateWindowA(kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~QuittingPlayerWindow() { DestroyWindow(window_); }
  QuittingPlayerWindow(const QuittingPlayerWindow&) = delete;
  QuittingPlayerWindow& operator=(const QuittingPlayerWindow&) = delete;

  // Any thread.
  void quit() const { PostMessageA(window_, kQuit, 0, 0); }

 private:
  static constexpr const char* kClassName = "QuittingPlayer";
  static constexpr UINT kQuit = WM_APP + 41;

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kQuit) return DefWindowProcA(window, message, wParam, lParam);
    reinterpret_cast<QuittingPlayerWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA))->quitting_();
    return 0;
  }

  std::function<void()> quitting_;
  HWND window_;
};
