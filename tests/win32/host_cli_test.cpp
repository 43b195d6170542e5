// host.exe as a user runs it: bad input refused with one line and nothing
// left behind, and good input leveled in its own format with the settings
// asked for.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "plugin_host.h"
#include "test_files.h"
#include "version.h"
#include "wav_file.h"
#include "wav_fixture.h"

namespace {

using test::exists;
using test::readFile;
using test::writeFile;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    result.push_back(text.substr(start, end - start + (text[end - 1] == '\r' ? -1 : 0)));
  if (start < text.size()) result.push_back(text.substr(start));
  return result;
}

struct HostRun {
  DWORD exitCode;
  std::string out, err;
};

// A fresh working directory per test, removed with everything in it.
class HostCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    directory_ = std::string(temp) + "host-cli-" + std::to_string(GetCurrentProcessId()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : directory_)
      if (c == '/') c = '_';
    ASSERT_TRUE(CreateDirectoryA(directory_.c_str(), nullptr)) << directory_;
  }
  void TearDown() override {
    for (const std::string& name : listing()) DeleteFileW(host::wide(path(name)).c_str());
    RemoveDirectoryA(directory_.c_str());
  }

  std::string path(const std::string& name) const { return directory_ + "\\" + name; }

  // UTF-8 names, sorted.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW(host::wide(path("*")).c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      const std::string name = host::utf8(entry.cFileName);
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Starts host.exe in the test's directory with these standard handles
  // (inheritable); `arguments` are UTF-8. `cores`: a mask of those it may
  // run on, else all. Null where it cannot start.
  HANDLE startHost(const std::string& arguments, HANDLE out, HANDLE err, DWORD_PTR cores = 0, HANDLE in = nullptr) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in ? in : GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    std::wstring commandLine = host::wide("\"" + host::besideThisProgram("host.exe") + "\" " + arguments);
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        host::wide(directory_).c_str(), &startup, &process))
      return nullptr;
    if (cores && !SetProcessAffinityMask(process.hProcess, cores)) ADD_FAILURE() << "cannot set the host's cores";
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    return process.hProcess;
  }

  static DWORD exitCodeOnceEnded(HANDLE process) {
    DWORD code = ~0u;
    WaitForSingleObject(process, INFINITE);
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
  }

  // Runs host.exe with its output in two files.
  HostRun host(const std::string& arguments, DWORD_PTR cores = 0) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    const std::string outPath = directory_ + ".stdout", errPath = directory_ + ".stderr";
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HostRun run{~0u, "", ""};
    if (const HANDLE process = startHost(arguments, out, err, cores)) run.exitCode = exitCodeOnceEnded(process);
    CloseHandle(out);
    CloseHandle(err);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    DeleteFileA(outPath.c_str());
    DeleteFileA(errPath.c_str());
    return run;
  }

  struct Feed {
    HANDLE pipe;
    const std::string& bytes;
  };
  // Writes the bytes into the pipe, then closes it.
  static DWORD WINAPI feedPipe(void* context) {
    const Feed& feed = *static_cast<Feed*>(context);
    DWORD written = 0;
    for (std::size_t at = 0; at < feed.bytes.size(); at += written) {
      const DWORD part = static_cast<DWORD>(std::min<std::size_t>(feed.bytes.size() - at, 1 << 16));
      if (!WriteFile(feed.pipe, feed.bytes.data() + at, part, &written, nullptr)) break;
    }
    CloseHandle(feed.pipe);
    return 0;
  }

  // Runs host.exe with `input` written into its standard input through a
  // pipe, and its standard output read from another: `out` holds its bytes.
  // Standard input is the file `inputFile` instead where that is named.
  HostRun hostThroughPipes(const std::string& arguments, const std::string& input, const char* inputFile = nullptr) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 1 << 16) || !CreatePipe(&outRead, &outWrite, &inherit, 1 << 16))
      return {~0u, "", "no pipes"};
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    if (inputFile) {
      CloseHandle(inRead);
      inRead = CreateFileA(inputFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                           nullptr);
    }
    const std::string errPath = directory_ + ".stderr";
    HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    const HANDLE process = startHost(arguments, outWrite, err, 0, inRead);
    for (HANDLE handle : {inRead, outWrite, err}) CloseHandle(handle);
    Feed feed{inWrite, input};
    const HANDLE feeder = CreateThread(nullptr, 0, feedPipe, &feed, 0, nullptr);
    HostRun run{~0u, "", ""};
    char chunk[1 << 16];
    DWORD got = 0;
    while (ReadFile(outRead, chunk, sizeof chunk, &got, nullptr) && got > 0) run.out.append(chunk, got);
    CloseHandle(outRead);
    if (process) run.exitCode = exitCodeOnceEnded(process);
    WaitForSingleObject(feeder, INFINITE);
    CloseHandle(feeder);
    run.err = readFile(errPath);
    DeleteFileA(errPath.c_str());
    return run;
  }

  // `seconds` of a 110 Hz sine at `amplitude`, then a tenth of that.
  void writeWav(const std::string& name, const audio::WavFormat& format, double seconds, double amplitude = 0.3) {
    audio::WavWriter writer(path(name), format);
    const std::size_t frames = static_cast<std::size_t>(seconds * format.sampleRate);
    std::vector<float> planar(format.channels * frames);
    for (int c = 0; c < format.channels; ++c)
      for (std::size_t i = 0; i < frames; ++i)
        planar[c * frames + i] = static_cast<float>((i < frames / 2 ? amplitude : amplitude / 10) *
                                                    std::sin(2 * 3.14159265 * 110 * i / format.sampleRate));
    writer.writePlanar(planar.data(), frames, frames);
    writer.close();
  }

 private:
  std::string directory_;
};

// 2 s of 16-bit stereo at 8 kHz unless the row says otherwise.
std::string wavBytes(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits, std::uint32_t statedDataBytes,
                     std::size_t dataBytes) {
  return fixture::wavFile(tag, channels, bits, statedDataBytes, dataBytes).bytes();
}

struct BadFixture {
  std::string name, bytes, arguments, named, problem;
};

const std::string kGoodWav = wavBytes(1, 2, 16, 32000, 32000);

const std::vector<BadFixture> kBadFixtures = {
    {"missing", "", "level absent.wav out.wav", "absent.wav", "cannot open it"},
    {"text", "just some words, not audio\n", "level in.wav out.wav", "in.wav", "not a RIFF/WAVE file"},
    {"cut_header", kGoodWav.substr(0, 30), "level in.wav out.wav", "in.wav", "truncated header"},
    {"cut_data", wavBytes(1, 2, 16, 32000, 3000), "level in.wav out.wav", "in.wav", "truncated data"},
    {"eight_bit_alaw", wavBytes(6, 1, 8, 8000, 8000), "level in.wav out.wav", "in.wav", "A-law encoding is not supported"},
    {"nine_channels", wavBytes(1, 9, 16, 48000, 48000), "level in.wav out.wav", "in.wav", "9 channels are not supported (1 to 8)"},
    {"no_samples", wavBytes(1, 2, 16, 0, 0), "level in.wav out.wav", "in.wav", "holds no samples"},
    {"unwritable", kGoodWav, "level in.wav no-such-folder\\out.wav", "no-such-folder\\out.wav", "cannot be written"},
    {"plot_unwritable", kGoodWav, "level in.wav out.wav --plot no-such-folder\\p.svg", "no-such-folder\\p.svg", "cannot be written"},
    {"table_unwritable", kGoodWav, "level in.wav out.wav --table no-such-folder\\t.txt", "no-such-folder\\t.txt", "cannot be written"},
    {"streamed_and_empty", wavBytes(1, 2, 16, 0xFFFFFFFF, 0), "level in.wav out.wav", "in.wav", "holds no samples"},
    {"output_is_input", kGoodWav, "level in.wav .\\IN.WAV", ".\\IN.WAV", "is the input file"},
    {"output_is_a_folder", kGoodWav, "level in.wav .", ".", "is a folder"},
    {"plot_is_input", kGoodWav, "level in.wav out.wav --plot in.wav", "in.wav", "is the input file"},
    {"dsp_not_a_dll", kGoodWav, "level in.wav out.wav --dsp notes.dll", "notes.dll", "cannot load"},
    {"dsp_lacks_export", kGoodWav, "level in.wav out.wav --dsp vis_quillet.dll", "vis_quillet.dll", "winampDSPGetHeader"},
    {"vis_lacks_export", kGoodWav, "level in.wav out.wav --vis dsp_orlix.dll", "dsp_orlix.dll", "winampVisGetHeader"},
    {"copy_onto_itself", kGoodWav, "copy in.wav in.wav", "in.wav", "is the input file"},
    {"output_of_another_format", kGoodWav, "level in.wav out.flac", "out.flac", "writes WAV files only"},
    {"copy_of_another_format", kGoodWav, "copy in.wav out.wav.mp3", "out.wav.mp3", "writes WAV files only"},
};

class BadInput : public HostCliTest, public ::testing::WithParamInterface<BadFixture> {};

TEST_P(BadInput, OneLineNamingTheFileNonZeroExitAndNoOutput) {
  const BadFixture& c = GetParam();
  SCOPED_TRACE(c.name);
  if (c.name != "missing") writeFile(path("in.wav"), c.bytes);
  writeFile(path("notes.dll"), "not a library");
  for (const char* dll : {"vis_quillet.dll", "dsp_orlix.dll"})
    ASSERT_TRUE(CopyFileA(host::besideThisProgram(dll).c_str(), path(dll).c_str(), FALSE));
  const std::vector<std::string> before = listing();

  const HostRun run = host(c.arguments);
  EXPECT_NE(run.exitCode, 0u);
  const std::vector<std::string> errorLines = lines(run.err);
  ASSERT_EQ(errorLines.size(), 1u) << run.err;
  EXPECT_EQ(errorLines[0].rfind("host: " + c.named + ": ", 0), 0u) << errorLines[0];
  EXPECT_NE(errorLines[0].find(c.problem), std::string::npos) << errorLines[0];
  EXPECT_EQ(listing(), before) << "something was left behind";
  if (!c.bytes.empty()) EXPECT_EQ(readFile(path("in.wav")), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInput, ::testing::ValuesIn(kBadFixtures),
                         [](const ::testing::TestParamInfo<BadFixture>& info) { return info.param.name; });

TEST_F(HostCliTest, AFailedRunLeavesAnEarlierOutputAsItWas) {
  writeFile(path("in.wav"), wavBytes(1, 2, 16, 32000, 32000));
  writeFile(path("out.wav"), "the last good result");
  writeFile(path("notes.dll"), "not a library");
  const HostRun run = host("level in.wav out.wav --dsp notes.dll");
  EXPECT_NE(run.exitCode, 0u);
  EXPECT_EQ(readFile(path("out.wav")), "the last good result");
}

TEST_F(HostCliTest, KeepsTheInputsFormatAndLengthThroughPartialBlocks) {
  audio::WavFormat format;
  format.encoding = audio::SampleEncoding::Pcm24;
  format.channels = 1;
  format.sampleRate = 48000;
  format.extensible = true;
  format.validBits = 24;
  format.channelMask = 0x4;
  writeWav("in.wav", format, 2.5);  // 120000 frames: 104 blocks of 1152 and a partial one
  const HostRun run = host("level in.wav out.wav");
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  audio::WavReader output(path("out.wav"));
  EXPECT_EQ(output.format().encoding, audio::SampleEncoding::Pcm24);
  EXPECT_EQ(output.format().channels, 1);
  EXPECT_EQ(output.format().sampleRate, 48000u);
  EXPECT_TRUE(output.format().extensible);
  EXPECT_EQ(output.format().channelMask, 0x4u);
  EXPECT_EQ(output.frameCount(), 120000u);
  EXPECT_TRUE(exists(path("out.svg")));
  EXPECT_EQ(readFile(path("out.svg")).rfind("<svg", 0), 0u);
  // One row per second of audio, the last for the half second at the end.
  EXPECT_NE(run.out.find("\n     1.0 "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n     2.0 "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n     2.5 "), std::string::npos) << run.out;
  for (const std::string& name : listing()) EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
}

// Window filled after one second: 1152-sample blocks fill 39 slots, 576-sample
// blocks 77, and a window of 50 stops there: the options reached the plug-in.
TEST_F(HostCliTest, OptionsReachThePluginThroughItsSettingsFile) {
  writeWav("in.wav", audio::WavFormat{}, 3);
  struct Expect {
    const char* options;
    const char* settings;
    const char* secondRow;
  };
  for (const Expect& e : {Expect{"", "Frames=1000 Scale=30 Initial=10 Sliding=1", "39"},
                          Expect{"--short", "Frames=1000 Scale=30 Initial=10 Sliding=1", "77"},
                          Expect{"--short --window 50 --target 20 --cutoff 5 --mode fixed",
                                 "Frames=50 Scale=20 Initial=5 Sliding=0", "50"}}) {
    SCOPED_TRACE(e.options);
    const HostRun run = host(std::string("level in.wav out.wav ") + e.options);
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_NE(run.out.find("Settings " + std::string(e.settings) + " written to "), std::string::npos) << run.out;
    std::string secondOne;
    for (const std::string& line : lines(run.out))
      if (line.rfind("     1.0 ", 0) == 0) secondOne = line;
    EXPECT_NE(secondOne.find(" " + std::string(e.secondRow) + " "), std::string::npos) << secondOne;
  }
}

// A usage error: what is wrong, then where help is; exit 2 and nothing made.
TEST_F(HostCliTest, UsageErrorsSayWhatIsWrongAndWhereHelpIs) {
  writeWav("in.wav", audio::WavFormat{}, 1);
  for (const char* arguments : {"level in.wav out.wav --target 51", "level in.wav out.wav --mode loud",
                                "levle in.wav out.wav", "level in.wav", ""}) {
    const HostRun run = host(arguments);
    EXPECT_EQ(run.exitCode, 2u) << arguments;
    const std::vector<std::string> errorLines = lines(run.err);
    ASSERT_EQ(errorLines.size(), 2u) << run.err;
    EXPECT_EQ(errorLines[0].rfind("host: ", 0), 0u) << errorLines[0];
    EXPECT_EQ(errorLines[1], "host --help shows the usage");
    EXPECT_FALSE(exists(path("out.wav"))) << arguments;
  }
}

TEST_F(HostCliTest, HelpAndVersionOnStandardOutput) {
  for (const char* arguments : {"--help", "-h", "level --help"}) {
    const HostRun run = host(arguments);
    EXPECT_EQ(run.exitCode, 0u) << arguments;
    EXPECT_EQ(run.out.rfind("usage: host level", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("--target N     Volume Scaling Factor (Scale)"), std::string::npos);
    EXPECT_TRUE(run.err.empty()) << run.err;
  }
  const HostRun version = host("--version");
  EXPECT_EQ(version.exitCode, 0u);
  EXPECT_EQ(version.out.rfind(std::string("host ") + ORLIX_VERSION_TEXT + " ", 0), 0u) << version.out;
}

// Music titles in any script, outside every ANSI code page.
TEST_F(HostCliTest, OpensAndCreatesFilesNamedInAnyScript) {
  writeWav("Motörhead ♠ Ace.wav", audio::WavFormat{}, 2);
  const HostRun run = host("level \"Motörhead ♠ Ace.wav\" \"夜に駆ける.wav\" --no-meter");
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_NE(run.out.find("Leveling Motörhead ♠ Ace.wav"), std::string::npos) << run.out;
  EXPECT_EQ(audio::WavReader(path("夜に駆ける.wav")).frameCount(), 88200u);
  EXPECT_TRUE(exists(path("夜に駆ける.svg")));
}

// A recorder's file whose header leaves the size open, with tags: read to
// its end with a note, and the tags reach the output.
TEST_F(HostCliTest, ReadsAStreamedFileAndCarriesItsTagsToTheOutput) {
  fixture::WavFile streamed = fixture::wavFile(1, 2, 16, 0xFFFFFFFF, 32000);
  streamed.chunksBeforeData = fixture::riffChunk("LIST", std::string("INFOINAM\0\0\0\0", 12));
  writeFile(path("in.wav"), streamed.bytes());
  const HostRun run = host("level in.wav out.wav");
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_NE(run.out.find("Note: in.wav: the header leaves the data's size open"), std::string::npos) << run.out;
  const audio::WavReader output(path("out.wav"));
  EXPECT_EQ(output.frameCount(), 8000u);
  ASSERT_EQ(output.otherChunks().size(), 1u);
  EXPECT_EQ(output.otherChunks()[0].id, "LIST");
}

// A second data chunk after the samples: left out with a note, so that the
// copy holds the input's four frames, not the two bytes of that chunk.
TEST_F(HostCliTest, CopyLeavesOutASecondDataChunkWithANote) {
  fixture::WavFile twoData = fixture::wavFile(1, 2, 16, 16, 16);
  twoData.chunksAfterData = fixture::riffChunk("data", "\x01\x02");
  writeFile(path("in.wav"), twoData.bytes());
  const HostRun run = host("copy in.wav out.wav");
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_NE(run.out.find("Note: in.wav: left out a data chunk of 2 bytes after the samples"), std::string::npos) << run.out;
  EXPECT_EQ(audio::WavReader(path("out.wav")).frameCount(), 4u);
}

// Every way of showing the run: the summary alone, the table in a file,
// leveling without the meter, a progress line instead of the table; lines
// end in LF.
TEST_F(HostCliTest, QuietTableFileNoMeterAndProgressLine) {
  writeWav("in.wav", audio::WavFormat{}, 2);
  const HostRun quiet = host("level in.wav out.wav --quiet --table=t.txt --no-meter");
  ASSERT_EQ(quiet.exitCode, 0u) << quiet.err;
  EXPECT_EQ(quiet.out.rfind("Input:  seconds from ", 0), 0u) << quiet.out;
  EXPECT_EQ(quiet.out.find('\r'), std::string::npos);
  EXPECT_NE(quiet.out.find("; no meter;"), std::string::npos) << quiet.out;
  const std::vector<std::string> table = lines(readFile(path("t.txt")));
  ASSERT_EQ(table.size(), 3u);
  EXPECT_NE(table[0].find("gain dB"), std::string::npos) << table[0];
  EXPECT_EQ(table[1].substr(table[1].size() - 2), " -") << "no pointer without the meter";

  audio::WavFormat mono;
  mono.channels = 1;
  mono.sampleRate = 8000;
  writeWav("long.wav", mono, 61);
  const HostRun progress = host("level long.wav out.wav --progress --no-meter");
  ASSERT_EQ(progress.exitCode, 0u) << progress.err;
  EXPECT_NE(progress.out.find("\r["), std::string::npos) << progress.out;
  EXPECT_NE(progress.out.find("% of 1:01"), std::string::npos) << progress.out;
  EXPECT_EQ(progress.out.find("\n    30.0 "), std::string::npos) << "no table rows under the progress line";
  EXPECT_EQ(host("level long.wav out.wav --progress --no-meter --table -").out.find("\r["), std::string::npos);
}

// With neither a table nor a plot nothing shows the statistics, so no copies
// of the leveler run for them; the leveled samples are the same.
TEST_F(HostCliTest, WithNeitherTableNorPlotNoCopiesRunForTheStatistics) {
  audio::WavFormat mono;
  mono.channels = 1;
  mono.sampleRate = 8000;
  writeWav("in.wav", mono, 61);  // long enough for a progress line instead of the table
  ASSERT_EQ(host("level in.wav with.wav --quiet --no-meter").exitCode, 0u);
  const HostRun without = host("level in.wav without.wav --no-plot --progress --no-meter");
  ASSERT_EQ(without.exitCode, 0u) << without.err;
  EXPECT_NE(without.out.find("through processLong; no copies for the statistics, as neither a table nor a plot is made"),
            std::string::npos) << without.out;
  EXPECT_EQ(without.out.find("the statistics from"), std::string::npos) << without.out;
  EXPECT_FALSE(exists(path("without.svg")));
  EXPECT_TRUE(readFile(path("without.wav")) == readFile(path("with.wav")));
}

// Each line reaches a pipe as the host makes it, not once msvcrt's buffer
// fills or the host ends: held inside a block of the run's second second by
// a plug-in of the test's, the host has already delivered its plan and the
// first second's row, and its summary comes once it is let go.
TEST_F(HostCliTest, LinesReachAPipeWhileTheHostRuns) {
  writeWav("in.wav", audio::WavFormat{}, 3);
  const std::string pid = std::to_string(GetCurrentProcessId());
  const HANDLE held = CreateEventA(nullptr, TRUE, FALSE, ("holding_dsp." + pid + ".held").c_str());
  const HANDLE release = CreateEventA(nullptr, TRUE, FALSE, ("holding_dsp." + pid + ".release").c_str());
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE reading = nullptr, writing = nullptr;
  ASSERT_TRUE(held && release && CreatePipe(&reading, &writing, &inherit, 1 << 16));
  SetEnvironmentVariableA("HOLDING_DSP_TEST_PID", pid.c_str());
  const HANDLE process = startHost(
      "level in.wav out.wav --no-meter --dsp \"" + host::besideThisProgram("holding_dsp.dll") + "\"", writing, writing);
  SetEnvironmentVariableA("HOLDING_DSP_TEST_PID", nullptr);
  CloseHandle(writing);
  ASSERT_TRUE(process);

  const HANDLE heldOrEnded[] = {held, process};
  const bool wasHeld = WaitForMultipleObjects(2, heldOrEnded, FALSE, INFINITE) == WAIT_OBJECT_0;
  auto readPipe = [reading](bool toTheEnd) {
    std::string text;
    char chunk[4096];
    DWORD available = 0, got = 0;
    while ((toTheEnd || (PeekNamedPipe(reading, nullptr, 0, nullptr, &available, nullptr) && available > 0)) &&
           ReadFile(reading, chunk, sizeof chunk, &got, nullptr) && got > 0)
      text.append(chunk, got);
    return text;
  };
  const std::string whileHeld = readPipe(false);
  SetEvent(release);
  const std::string afterwards = readPipe(true);
  EXPECT_EQ(exitCodeOnceEnded(process), 0u) << whileHeld << afterwards;
  for (HANDLE handle : {held, release, reading}) CloseHandle(handle);

  ASSERT_TRUE(wasHeld) << whileHeld << afterwards;
  EXPECT_NE(whileHeld.find("Blocks of 1152 samples"), std::string::npos) << whileHeld;
  EXPECT_NE(whileHeld.find("\n     1.0 "), std::string::npos) << whileHeld;
  EXPECT_EQ(whileHeld.find("Time: "), std::string::npos) << whileHeld;
  EXPECT_NE(afterwards.find("Time: "), std::string::npos) << afterwards;
}

// Quiet material with a few full-scale peaks: the gain that lifts the
// material pushes the peaks past full scale, and the host clips them.
// The output keeps the input's format: an integer one clips, a float one keeps.
TEST_F(HostCliTest, CountsTheSamplesBeyondFullScaleAndSaysWhatTheFormatDidWithThem) {
  const std::pair<audio::SampleEncoding, const char*> cases[] = {
      {audio::SampleEncoding::Pcm16, "Clipped when writing 16-bit PCM: 45 samples beyond full scale"},
      {audio::SampleEncoding::Float32, "Written as 32-bit float: 45 samples beyond full scale, kept as they are"},
  };
  for (const auto& [encoding, said] : cases) {
    audio::WavFormat format;
    format.channels = 1;
    format.encoding = encoding;
    {
      audio::WavWriter writer(path("in.wav"), format);
      std::vector<float> samples(44100, 0.012f);
      for (std::size_t i = 0; i < samples.size(); i += 1000) samples[i] = 0.9f;
      writer.writePlanar(samples.data(), samples.size(), samples.size());
      writer.close();
    }
    const HostRun run = host("level in.wav out.wav --target 50");
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_NE(run.out.find(said), std::string::npos) << run.out;
  }
}

TEST_F(HostCliTest, CopyIsBitExact) {
  writeWav("in.wav", audio::WavFormat{}, 1.3);
  const HostRun run = host("copy in.wav out.wav");
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_EQ(readFile(path("out.wav")), readFile(path("in.wav")));
}

// 5.1 goes through the whole pipeline: every channel leveled by the one gain,
// written as it came, and the meter moved by the mix.
TEST_F(HostCliTest, LevelsSurroundInItsOwnLayout) {
  audio::WavFormat surround;
  surround.channels = 6;
  surround.sampleRate = 48000;
  surround.extensible = true;
  surround.validBits = 16;
  surround.channelMask = 0x3F;
  writeWav("in.wav", surround, 3);
  const HostRun run = host("level in.wav out.wav --table t.txt");
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_NE(run.out.find("(16-bit PCM 6 channels 48000 Hz, 3.0 s)"), std::string::npos) << run.out;
  audio::WavReader output(path("out.wav"));
  EXPECT_EQ(output.format().channels, 6);
  EXPECT_EQ(output.format().channelMask, 0x3Fu);
  EXPECT_EQ(output.frameCount(), 3u * 48000);
  std::vector<float> block(6 * 48000);
  output.readPlanar(block.data(), 48000);
  for (int c = 1; c < 6; ++c)
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + 48000, block.begin() + c * 48000)) << "channel " << c;
  const std::vector<std::string> table = lines(readFile(path("t.txt")));
  ASSERT_EQ(table.size(), 4u);
  EXPECT_NE(table[1].substr(table[1].size() - 2), " -") << "the meter shows an image";
}

// The table and the plot are the same however the host comes by them:
// whether its SetSystemCursor keeps what it is given (as Wine's) or destroys
// it (as Windows'), however many copies of the leveler take turns at
// reading their dialogs, also where a block ends two seconds at once, and
// whether the meter's thread makes every spectrum row (on one core).
TEST_F(HostCliTest, TableAndPlotAlikeHoweverTheHostComesByThem) {
  ASSERT_EQ(host("generate in.wav --seconds 20").exitCode, 0u);
  audio::WavFormat slow;
  slow.channels = 1;
  slow.sampleRate = 1000;  // a block of 1152 samples is longer than a second
  writeWav("slow.wav", slow, 30);
  struct Way {
    std::string input, options;  // the first way of each input gives the reference
    DWORD_PTR cores = 0;
  };
  std::map<std::string, std::pair<std::string, std::string>> firstOfInput;  // its table and plot
  int runs = 0;
  for (const Way& way : std::vector<Way>{{"in", "--dialogs 1"},
                                         {"in", "--dialogs 3"},
                                         {"in", "--destroy-pointers"},
                                         {"in", "--dialogs 2", 1},
                                         {"slow", "--no-meter --dialogs 1"},
                                         {"slow", "--no-meter --dialogs 2"},
                                         {"slow", "--no-meter --dialogs 4"}}) {
    const std::string label = way.input + " " + way.options + (way.cores ? " on chosen cores" : ""), out = "out" + std::to_string(++runs);
    const HostRun run = host("level " + way.input + ".wav " + out + ".wav --window 200 --table " + out +
                             ".txt --plot " + out + ".svg " + way.options, way.cores);
    ASSERT_EQ(run.exitCode, 0u) << label << ": " << run.err;
    EXPECT_EQ(run.out.find("Note:"), std::string::npos) << label << ": " << run.out;
    const std::string table = readFile(path(out + ".txt")), plot = readFile(path(out + ".svg"));
    const auto [first, isFirst] = firstOfInput.emplace(way.input, std::make_pair(table, plot));
    if (isFirst) {
      const std::vector<std::string> rows = lines(table);
      EXPECT_EQ(rows.size(), way.input == "in" ? 21u : 31u) << label;
      for (std::size_t row = 1; row < rows.size(); ++row)
        EXPECT_EQ(std::count(rows[row].begin(), rows[row].end(), '%'), 2) << label << ": gain and samples used in "
                                                                          << rows[row];
      continue;
    }
    EXPECT_EQ(table, first->second.first) << label;
    EXPECT_TRUE(plot == first->second.second) << label;
  }
}

// A WAV through pipes, its sizes left open as ffmpeg leaves them writing to
// a pipe: the table, the plot and the samples are those of the same WAV
// through files, and standard output carries the audio alone. A console or
// device is no stream of audio.
TEST_F(HostCliTest, StreamsThroughPipesGiveWhatFilesGive) {
  ASSERT_EQ(host("generate in.wav --seconds 6").exitCode, 0u);
  const std::string options = " --window 200 --table t.txt --plot p.svg";
  const HostRun files = host("level in.wav out.wav" + options);
  ASSERT_EQ(files.exitCode, 0u) << files.err;
  const std::string table = readFile(path("t.txt")), plot = readFile(path("p.svg")), audio = readFile(path("out.wav"));
  auto withOpenSizes = [](std::string wav) {
    const std::size_t data = wav.find("data");
    return wav.replace(4, 4, 4, '\xFF').replace(data + 4, 4, 4, '\xFF');
  };
  const std::string streamed = withOpenSizes(readFile(path("in.wav")));

  const HostRun toPipe = hostThroughPipes("level - - --input-name in.wav" + options, streamed);
  ASSERT_EQ(toPipe.exitCode, 0u) << toPipe.err;
  EXPECT_TRUE(toPipe.out == withOpenSizes(audio)) << "standard output: " << toPipe.out.size() << " bytes";
  EXPECT_EQ(readFile(path("t.txt")), table);
  EXPECT_TRUE(readFile(path("p.svg")) == plot);
  EXPECT_NE(toPipe.err.find("Leveling in.wav (16-bit PCM stereo 44100 Hz, a stream, its length known at its end)"),
            std::string::npos) << toPipe.err;
  EXPECT_NE(toPipe.err.find("Leveled WAV: standard output\n"), std::string::npos) << toPipe.err;

  const HostRun toFile = hostThroughPipes("level - streamed.wav --input-seconds 6 --input-name in.wav" + options,
                                          streamed);
  ASSERT_EQ(toFile.exitCode, 0u) << toFile.err;
  EXPECT_TRUE(readFile(path("streamed.wav")) == audio);
  EXPECT_EQ(readFile(path("t.txt")), table);
  EXPECT_NE(toFile.out.find("Leveled WAV: streamed.wav\n"), std::string::npos) << toFile.out;

  // A float stream without the fact chunk a file of its format has (ffmpeg writes none to a pipe): the file gets one.
  audio::WavFormat floats;
  floats.encoding = audio::SampleEncoding::Float32;
  writeWav("float.wav", floats, 2);
  ASSERT_EQ(hostThroughPipes("level - float-out.wav --no-meter", withOpenSizes(readFile(path("float.wav")))).exitCode, 0u);
  const audio::WavReader floatOut(path("float-out.wav"));
  ASSERT_EQ(floatOut.otherChunks().size(), 1u);
  EXPECT_EQ(floatOut.otherChunks()[0].id, "fact");
  EXPECT_EQ(floatOut.otherChunks()[0].bytes, (std::vector<unsigned char>{0x88, 0x58, 0x01, 0}));  // 88200 frames

  const HostRun fromDevice = hostThroughPipes("level - device.wav", "", "NUL");
  EXPECT_EQ(fromDevice.exitCode, 1u);
  EXPECT_EQ(fromDevice.err.rfind("host: standard input is a console", 0), 0u) << fromDevice.err;
  EXPECT_FALSE(exists(path("device.wav")));
}

// A batch's request and its audio as level.sh's jobs send them.
std::string request(const std::vector<std::string>& fields, const std::string& audio = "", bool framed = false) {
  std::string bytes;
  for (const std::string& field : fields) bytes += field + '\0';
  bytes += '\0';
  auto frame = [&](const std::string& part) {
    const std::uint32_t length = static_cast<std::uint32_t>(part.size());
    bytes += {static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
              static_cast<char>(length >> 24)};
    bytes += part;
  };
  if (framed) {
    for (std::size_t at = 0; at < audio.size(); at += 50000) frame(audio.substr(at, 50000));
    frame("");
  }
  return bytes;
}

// The files a batch's standard output carries, each up to its end frame.
std::vector<std::string> framedFiles(const std::string& bytes) {
  std::vector<std::string> files(1);
  for (std::size_t at = 0; at + 4 <= bytes.size();) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    const std::uint32_t length = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    at += 4;
    if (length == 0) files.emplace_back();
    else files.back() += bytes.substr(at, length), at += length;
  }
  files.pop_back();
  return files;
}

// One host levels file after file as `host level` does, from files or
// frames; a request that fails still reads its input and ends its output,
// so the next one is in step.
TEST_F(HostCliTest, BatchLevelsFileAfterFileAsLevelDoes) {
  ASSERT_EQ(host("generate in.wav --seconds 6").exitCode, 0u);
  const HostRun alone = host("level in.wav alone.wav --window 200 --table alone.txt --plot alone.svg");
  ASSERT_EQ(alone.exitCode, 0u) << alone.err;
  const std::string audio = readFile(path("alone.wav")), input = readFile(path("in.wav"));
  std::string streamedAudio = audio;
  streamedAudio.replace(4, 4, 4, '\xFF').replace(streamedAudio.find("data") + 4, 4, 4, '\xFF');

  const HostRun batch = hostThroughPipes(
      "batch", request({"FF", "in.wav", "batch.wav", "--window", "200", "--table", "batch.txt", "--plot", "batch.svg"}) +
                   request({"SS", "-", "-", "--bogus"}, input, true) +
                   request({"SF", "-", "-"}, input, true) +
                   request({"SS", "-", "-", "--window", "200", "--quiet"}, input, true));
  EXPECT_EQ(batch.exitCode, 0u) << batch.err;
  EXPECT_TRUE(readFile(path("batch.wav")) == audio);
  EXPECT_EQ(readFile(path("batch.txt")), readFile(path("alone.txt")));
  EXPECT_TRUE(readFile(path("batch.svg")) == readFile(path("alone.svg")));
  const std::vector<std::string> streamed = framedFiles(batch.out);
  ASSERT_EQ(streamed.size(), 2u);
  EXPECT_TRUE(streamed[0].empty()) << "the refused request's output";
  EXPECT_TRUE(streamed[1] == streamedAudio) << streamed[1].size() << " bytes";
  std::vector<std::string> ends;
  for (const std::string& line : lines(batch.err))
    if (line.rfind("\x1e" "end ", 0) == 0) ends.push_back(line.substr(5));
  EXPECT_EQ(ends, (std::vector<std::string>{"0", "2", "2", "0"})) << batch.err;
  EXPECT_NE(batch.err.find("host: unknown option --bogus\n"), std::string::npos) << batch.err;
  EXPECT_NE(batch.err.find("host: batch: a request of mode SF names IN and OUT, '-' where S frames it\n"),
            std::string::npos) << batch.err;
}

// Where the host may run on one core, whatever the machine has, one copy
// gives the statistics and the meter's thread makes every spectrum row.
TEST_F(HostCliTest, SuitsItsThreadsToTheCoresItMayRunOn) {
  ASSERT_EQ(host("generate in.wav --seconds 2").exitCode, 0u);
  const HostRun run = host("level in.wav out.wav", 1);
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_NE(run.out.find("the dialog of a second copy shows them"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("spectrum rows made on its own thread"), std::string::npos) << run.out;
}

// The README's plot is what the first command draws today.
TEST_F(HostCliTest, DocsLevelDemoSvgIsUpToDate) {
  const HostRun run = host("level --window 200");
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  const std::string committed = readFile(COMMITTED_LEVEL_DEMO_SVG);
  ASSERT_FALSE(committed.empty()) << "cannot read " << COMMITTED_LEVEL_DEMO_SVG;
  EXPECT_TRUE(readFile(path("level-demo.svg")) == committed)
      << "regenerate it: scripts/build.sh prints where the fresh one is; copy it to docs/";
}

}  // namespace
