// What the host tells of a run: the table per second, the summary and the
// plot's data, and the texts they share.
#pragma once

#include <cstdio>
#include <string>

#include "command_line.h"
#include "level_pipeline.h"
#include "level_plot.h"
#include "statistics_dialog.h"
#include "wav_file.h"

namespace host {

std::string formatted(const char* format, double value);
// "12x realtime", or "too fast to time".
std::string speedText(double audioSeconds, double seconds);
// "16-bit PCM stereo 44100 Hz".
std::string formatText(const audio::WavFormat& format);
void printNotes(const audio::WavReader& reader, const std::string& path);

void printTableHeader(std::FILE* table);
void printTableRow(std::FILE* table, double seconds, double inDb, double outDb, const DialogStatistics& statistics,
                   int image);

audio::PlotData plotData(const cli::Invocation& options, const std::string& inputName, std::uint32_t sampleRate,
                         const RunReport& report, const std::string& dspDll, const std::string& visDll, bool metered);

// `plotPath` empty: no plot was written.
void printLevelingSummary(const cli::Invocation& options, const audio::WavFormat& format, const RunReport& report,
                          bool metered, const std::string& plotPath, bool tableToFile);

}  // namespace host
