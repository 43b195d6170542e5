#include "settings_file.h"

#include <cstring>

namespace leveler {

bool settingsPath(const DspModule& module, char (&path)[MAX_PATH]) {
  static constexpr char kFileName[] = "plugin.ini";
  const DWORD length = GetModuleFileNameA(module.moduleInstance, path, MAX_PATH);
  // A name that filled the buffer may be cut short (and, on older systems, unterminated).
  if (length == 0 || length >= MAX_PATH) return false;
  const char* lastBackslash = std::strrchr(path, '\\');
  const std::size_t directoryLength = lastBackslash ? static_cast<std::size_t>(lastBackslash - path) + 1 : 0;
  if (directoryLength + sizeof kFileName > MAX_PATH) return false;
  std::memcpy(path + directoryLength, kFileName, sizeof kFileName);
  return true;
}

namespace {

bool existsUnreadable(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return true;
  CloseHandle(file);
  return false;
}

}  // namespace

std::optional<LevelerSettings> readSettingsFile(const DspModule& module) {
  LevelerSettings settings;
  char path[MAX_PATH];
  if (!settingsPath(module, path)) return settings;
  if (existsUnreadable(path)) return std::nullopt;
  // All four are read before any is checked, in table order.
  UINT raw[kSettingFields.size()];
  for (std::size_t i = 0; i < kSettingFields.size(); ++i)
    raw[i] = GetPrivateProfileIntA(module.label, kSettingFields[i].key, kSettingFields[i].defaultValue, path);
  for (std::size_t i = 0; i < kSettingFields.size(); ++i) setCheckedValue(settings, kSettingFields[i], raw[i]);
  return settings;
}

void writeSettingsFile(const DspModule& module, const LevelerSettings& settings) {
  char path[MAX_PATH];
  if (!settingsPath(module, path)) return;
  for (const SettingField& field : kSettingFields) {
    char text[16];
    // The system's formatter: the C runtime's would link its floating-point
    // printf into the DLL for one integer.
    wsprintfA(text, "%d", static_cast<int>(field.get(settings)));
    WritePrivateProfileStringA(module.label, field.key, text, path);
  }
}

}  // namespace leveler
