/*
 * Writes the names and marker text that tie a leftover file or folder to the process that made it,
 * and reads them back. The stamp and marker parsers pick the pieces out loosely, format them again
 * and compare the result with the input, so stampText and markerText alone define which spelling
 * is accepted. partialOwner and parseMarker both go through parseStamp, while folderOwner yields
 * only an id, not a start time.
 */
#include "leftovers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace leftovers {
namespace {

constexpr const char* kMarkerTitle = "A folder of host.exe for a copy of a plug-in DLL, removed when its run ends\r\n";
constexpr const char* kMarkerRun = "run ";
constexpr const char* kMarkerDll = "dll ";
constexpr std::uint64_t kMostId = 0xFFFFFFFF;

// How the host's text outputs begin: the plot, the table's first line.
constexpr const char* kTextStarts[] = {"<svg ", "  time s "};

bool beginsWith(const std::string& bytes, const char* start) { return bytes.compare(0, std::strlen(start), start) == 0; }

// Line breaks must be refused here: parseMarker takes everything up to the final one as the name,
// so its comparison would let them pass.
bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:\r\n") == std::string::npos;
}

}  // namespace

std::string stampText(const ProcessStamp& run) {
  char text[32];
  std::snprintf(text, sizeof text, "%lu-%016llx", static_cast<unsigned long>(run.id),
                static_cast<unsigned long long>(run.started));
  return text;
}

std::optional<ProcessStamp> parseStamp(const std::string& text) {
  char* end = nullptr;
  const unsigned long long id = std::strtoull(text.c_str(), &end, 10);
  // Text without leading digits can get past this: "-5" stops at its first character with id 0,
  // and the comparison below turns it away.
  if (*end != '-' || id > kMostId) return std::nullopt;
  const ProcessStamp run{static_cast<std::uint32_t>(id), std::strtoull(end + 1, nullptr, 16)};
  if (stampText(run) != text) return std::nullopt;  // signs, spaces, capitals, "0x", other lengths
  return run;
}

std::string partialPath(const std::string& finalPath, const ProcessStamp& run) {
  return finalPath + kPartialTag + stampText(run);
}

std::optional<ProcessStamp> partialOwner(const std::string& fileName) {
  // The last tag counts, as the final path may itself contain one and partialPath appends its own
  // at the end.
  const std::size_t tag = fileName.rfind(kPartialTag);
  if (tag == std::string::npos || tag == 0) return std::nullopt;
  return parseStamp(fileName.substr(tag + std::strlen(kPartialTag)));
}

bool beginsAsOutput(const std::string& firstBytes) {
  if (firstBytes.empty()) return true;  // killed before its first block reached the file
  // The length is tested before the compare at offset 8, which would throw on a string shorter
  // than that.
  if ((beginsWith(firstBytes, "RIFF") || beginsWith(firstBytes, "RF64")) && firstBytes.size() >= 12 &&
      firstBytes.compare(8, 4, "WAVE") == 0)
    return true;
  return std::any_of(std::begin(kTextStarts), std::end(kTextStarts),
                     [&](const char* start) { return beginsWith(firstBytes, start); });
}

std::string markerText(const FolderMarker& marker) {
  return std::string(kMarkerTitle) + kMarkerRun + stampText(marker.run) + "\r\n" + kMarkerDll + marker.dllName + "\r\n";
}

std::optional<FolderMarker> parseMarker(const std::string& text) {
  const std::size_t runAt = std::strlen(kMarkerTitle) + std::strlen(kMarkerRun);
  const std::size_t runEnd = text.find("\r\n", runAt);
  if (runEnd == std::string::npos) return std::nullopt;
  const std::size_t dllAt = runEnd + 2 + std::strlen(kMarkerDll);
  // Keeps the start and the length of the name's substr below from running past the text.
  if (text.size() < dllAt + 2) return std::nullopt;
  const std::optional<ProcessStamp> run = parseStamp(text.substr(runAt, runEnd - runAt));
  const FolderMarker marker{run.value_or(ProcessStamp{}), text.substr(dllAt, text.size() - 2 - dllAt)};
  // Title, "run " and "dll " were skipped by length only; formatting the marker again is what
  // checks them.
  if (!run || !isPlainName(marker.dllName) || markerText(marker) != text) return std::nullopt;
  return marker;
}

std::optional<std::uint32_t> folderOwner(const std::string& name) {
  if (!beginsWith(name, kFolderPrefix)) return std::nullopt;
  const std::string rest = name.substr(std::strlen(kFolderPrefix));
  const std::size_t dash = rest.find('-');
  // The first character that is no digit must be the first dash, with at least one digit before
  // it.
  if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789") != dash) return std::nullopt;
  const unsigned long long id = std::strtoull(rest.c_str(), nullptr, 10);
  if (dash > 10 || id > kMostId) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

}  // namespace leftovers
