// The command-line exporter as a process, stopped by POSIX signals or killed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pelto-export/CommandLine.h"
#include "recording/PacketBuilder.h"
#include "recording/RecordingWriter.h"
#include "support/TestSupport.h"

namespace pelto::cli {
namespace {

constexpr std::uint32_t kPackets = 400000;  // about 20 MB of listing

std::uintmax_t sizeOrZero(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

std::vector<std::string> temporaries(const test::TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().string().ends_with(".partial")) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A long recording: kPackets line packets, or as many samples without a fix.
sim::RecordingWriter longRecording(bool samples) {
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.harmonics = {100}}));
  for (std::uint32_t i = 0; i < kPackets; ++i) {
    if (samples) {
      rec.packet(sim::samplePacket({.time = i + 1, .line = 1, .readings = {{1, 2}}}));
    } else {
      rec.packet(sim::linePacket(i));
    }
  }
  return rec;
}

// Starts the real program on rec with the listing on, its standard output into stdoutPath
// and its standard error into stderrPath, and returns once the listing's temporary has passed
// its first buffer: the second pass is then running, with most of it to go. -1 when it could
// not be started.
pid_t startDuringTheSecondPass(const test::TempDir& dir, const sim::RecordingWriter& rec, const std::string& recording,
                               const std::string& stdoutPath, const std::string& stderrPath) {
  if (!rec.save(recording)) return -1;
  const pid_t child = fork();
  if (child != 0) {
    const std::string listing = dir.file("long_dbg.csv.partial");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (child > 0 && sizeOrZero(listing) < (1u << 16) && waitpid(child, nullptr, WNOHANG) == 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return child;
  }
  if (std::freopen(stdoutPath.c_str(), "w", stdout) == nullptr) _exit(126);
  if (std::freopen(stderrPath.c_str(), "w", stderr) == nullptr) _exit(126);
  execl(PELTO_EXPORT_EXE, PELTO_EXPORT_EXE, "--no-inversion", "--debug", recording.c_str(),
        static_cast<char*>(nullptr));
  _exit(127);
}

// SIGINT, or SIGHUP from a closed terminal, during the second pass writes what is buffered,
// closes the files, gives them their names and reports the abort with exit status 1; its
// summary tells the samples it did not reach from those it left out for want of a position
// (no sample has one: the recording has no fix).
TEST(CommandLineProcess, InterruptAbortsTheExport) {
  for (const int signal : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    test::TempDir dir;
    const std::string stdoutPath = dir.file("stdout.txt");
    const std::string stderrPath = dir.file("stderr.txt");
    const pid_t child =
        startDuringTheSecondPass(dir, longRecording(true), dir.file("long.vnb"), stdoutPath, stderrPath);
    ASSERT_GT(child, 0);
    kill(child, signal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitAborted);
    EXPECT_EQ(test::readFile(stdoutPath),
              "Time:0:00-0:00," + std::to_string(kPackets) + " Samples, 0 GPS\nExport Aborted\n");
    EXPECT_LT(sizeOrZero(dir.file("long_dbg.csv")), std::uintmax_t{kPackets} * 50u);  // stopped early
    EXPECT_TRUE(std::filesystem::exists(dir.file("long_gem.csv")));
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    const std::string summary = test::readFile(stderrPath);
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(summary, counts,
                                  std::regex("\nlong\\.vnb: " + std::to_string(kPackets) +
                                             " samples counted, 0 rows written, (\\d+) without a GPS position left "
                                             "out, (\\d+) not reached before the export was aborted\n")))
        << summary;
    EXPECT_EQ(std::stoul(counts[1]) + std::stoul(counts[2]), kPackets);
    EXPECT_GT(std::stoul(counts[2]), 0u);
  }
}

// A killed export leaves its temporaries; the next export of the recording removes them and
// says how many, once.
TEST(CommandLineProcess, TheNextExportRemovesAKilledOnesTemporaries) {
  test::TempDir dir;
  const std::string recording = dir.file("long.vnb");
  const pid_t child =
      startDuringTheSecondPass(dir, longRecording(false), recording, dir.file("stdout.txt"), dir.file("stderr.txt"));
  ASSERT_GT(child, 0);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(temporaries(dir),
            (std::vector<std::string>{"long_dbg.csv.partial", "long_gem.csv.partial", "long_gps.csv.partial"}));

  std::ostringstream out, err;
  EXPECT_EQ(runExporter({"--no-inversion", "--debug", recording}, out, err, Environment{}), kExitComplete) << err.str();
  EXPECT_NE(err.str().find("Removed 3 temporary files left by an export that did not finish\n"), std::string::npos)
      << err.str();
  EXPECT_EQ(err.str().find("Removed", err.str().find("Removed") + 1), std::string::npos) << err.str();
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::exists(dir.file("long_gem.csv")));
}

}  // namespace
}  // namespace pelto::cli
