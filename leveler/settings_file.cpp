#include "settings_file.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace leveler {

bool settingsPath(const DspModule& module, wchar_t (&path)[MAX_PATH]) {
  static constexpr wchar_t kFileName[] = L"plugin.ini";
  const DWORD length = GetModuleFileNameW(module.moduleInstance, path, MAX_PATH);
  // A name that filled the buffer may be cut short (and, on older systems, unterminated).
  if (length == 0 || length >= MAX_PATH) return false;
  const std::size_t lastBackslash = std::wstring_view(path, length).rfind(L'\\');
  const std::size_t directoryLength = lastBackslash == std::wstring_view::npos ? 0 : lastBackslash + 1;
  if (directoryLength + std::size(kFileName) > MAX_PATH) return false;
  std::copy_n(kFileName, std::size(kFileName), path + directoryLength);
  return true;
}

namespace {

// The section and key names as the wide profile functions take them, made as
// the 8-bit ones would make them.
class WideText {
 public:
  explicit WideText(const char* text) {
    if (!MultiByteToWideChar(CP_ACP, 0, text, -1, text_, static_cast<int>(std::size(text_)))) text_[0] = L'\0';
  }
  const wchar_t* get() const { return text_; }

 private:
  wchar_t text_[64];
};

bool existsUnreadable(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return true;
  CloseHandle(file);
  return false;
}

}  // namespace

std::optional<LevelerSettings> readSettingsFile(const DspModule& module) {
  LevelerSettings settings;
  wchar_t path[MAX_PATH];
  if (!settingsPath(module, path)) return settings;
  if (existsUnreadable(path)) return std::nullopt;
  const WideText section(module.label);
  // All four are read before any is checked, in table order.
  UINT raw[kSettingFields.size()];
  for (std::size_t i = 0; i < kSettingFields.size(); ++i)
    raw[i] = GetPrivateProfileIntW(section.get(), WideText(kSettingFields[i].key).get(),
                                   kSettingFields[i].defaultValue, path);
  for (std::size_t i = 0; i < kSettingFields.size(); ++i) setCheckedValue(settings, kSettingFields[i], raw[i]);
  return settings;
}

void writeSettingsFile(const DspModule& module, const LevelerSettings& settings) {
  wchar_t path[MAX_PATH];
  if (!settingsPath(module, path)) return;
  const WideText section(module.label);
  for (const SettingField& field : kSettingFields) {
    wchar_t text[16];
    // The system's formatter: the C runtime's would link its floating-point
    // printf into the DLL for one integer.
    wsprintfW(text, L"%d", static_cast<int>(field.get(settings)));
    WritePrivateProfileStringW(section.get(), WideText(field.key).get(), text, path);
  }
}

}  // namespace leveler
