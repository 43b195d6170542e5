// Files as the Windows tests make and check them; paths are UTF-8, as the
// host takes them.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "plugin_host.h"

namespace test {

inline std::string readFile(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary);
  out << bytes;
}

inline bool exists(const std::string& path) {
  return GetFileAttributesW(host::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The leveler DLL the build ships, which the tests load copies of.
inline const std::string& shippedLeveler() {
  static const std::string path = host::besideThisProgram("dsp_orlix.dll");
  return path;
}

}  // namespace test
