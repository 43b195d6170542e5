// What a killed run of the host leaves behind, and how the next run knows it
// for the host's own: every unfinished output and every plug-in folder names
// the run that made it by its process id and start time (ids are soon reused,
// under Wine at every start of its server; the pair is not). Whatever does
// not read exactly as the host writes it is someone else's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace leftovers {

struct ProcessStamp {
  std::uint32_t id;
  std::uint64_t started;  // in 100 ns since 1601, as the system gives it

  bool operator==(const ProcessStamp& other) const { return id == other.id && started == other.started; }
};

// "<id>-<start as 16 hex digits>", and back; nothing for any other spelling.
std::string stampText(const ProcessStamp& run);
std::optional<ProcessStamp> parseStamp(const std::string& text);

// An output is written as "<final path>.partial-<stamp>" and renamed when done.
constexpr const char* kPartialTag = ".partial-";
std::string partialPath(const std::string& finalPath, const ProcessStamp& run);
// The run whose unfinished output a file name says it is; nothing for any other name.
std::optional<ProcessStamp> partialOwner(const std::string& fileName);
// Whether a file's first bytes (up to kOutputStartBytes) are those of an
// output the host began: nothing yet, a WAV header, the plot or the table.
constexpr std::size_t kOutputStartBytes = 12;
bool beginsAsOutput(const std::string& firstBytes);

// A plug-in folder is "plugin-<id>-<number><tail>" in %TEMP%, with a marker
// file naming the run that made it and the DLL it copied there.
constexpr const char* kFolderPrefix = "plugin-";
constexpr const char* kMarkerName = "made-by-host.txt";
// Larger than this, a file is no marker the host wrote.
constexpr std::size_t kMostMarkerBytes = 1024;
struct FolderMarker {
  ProcessStamp run;
  std::string dllName;
};
std::string markerText(const FolderMarker& marker);
// Nothing unless `text` is byte for byte a marker the host writes.
std::optional<FolderMarker> parseMarker(const std::string& text);
// The process id a folder's name gives; nothing for a name not of that form.
std::optional<std::uint32_t> folderOwner(const std::string& name);

}  // namespace leftovers
