// The command-line exporter as a process, stopped by POSIX signals.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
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

// The real program: SIGINT, or SIGHUP from a closed terminal, during the second pass writes
// what is buffered, closes the files, gives them their names and reports the abort with exit
// status 1; its summary tells the samples it did not reach from those it left out for want of
// a position (no sample has one: the recording has no fix). The debug listing is a FIFO that
// the test does not drain until it has sent the signal, so the second pass is certainly still
// running.
void interruptDuringTheSecondPass(int signal);

TEST(CommandLineProcess, InterruptAbortsTheExport) {
  for (const int signal : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    interruptDuringTheSecondPass(signal);
  }
}

void interruptDuringTheSecondPass(int signal) {
  test::TempDir dir;
  const std::string path = dir.file("long.vnb");
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.harmonics = {100}}));
  constexpr std::uint32_t kSamples = 20000;  // about 1 MB of listing
  for (std::uint32_t t = 1; t <= kSamples; ++t)
    rec.packet(sim::samplePacket({.time = t, .line = 1, .readings = {{1, 2}}}));
  ASSERT_TRUE(rec.save(path));
  const std::string listing = dir.file("long_dbg.csv");
  ASSERT_EQ(mkfifo(listing.c_str(), 0600), 0);
  const std::string stdoutPath = dir.file("stdout.txt");
  const std::string stderrPath = dir.file("stderr.txt");

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (std::freopen(stdoutPath.c_str(), "w", stdout) == nullptr) _exit(126);
    if (std::freopen(stderrPath.c_str(), "w", stderr) == nullptr) _exit(126);
    execl(PELTO_EXPORT_EXE, PELTO_EXPORT_EXE, "--no-inversion", "--debug", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Opening blocks until the exporter opens the listing, after its first pass; the first
  // bytes come once the second pass has listed samples, and the pipe holds far less than the
  // rest of them.
  const int fd = open(listing.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buffer[4096];
  const ssize_t first = read(fd, buffer, sizeof buffer);
  ASSERT_GT(first, 0);
  kill(child, signal);
  auto listed = static_cast<std::size_t>(first);
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) listed += static_cast<std::size_t>(n);
  close(fd);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExitAborted);
  EXPECT_EQ(test::readFile(stdoutPath), "Time:0:00-0:00,20000 Samples, 0 GPS\nExport Aborted\n");
  EXPECT_LT(listed, kSamples * 40u);  // stopped early
  const std::string summary = test::readFile(stderrPath);
  std::smatch counts;
  ASSERT_TRUE(std::regex_search(summary, counts,
                                std::regex("\nlong\\.vnb: 20000 samples counted, 0 rows written, (\\d+) without a GPS "
                                           "position left out, (\\d+) not reached before the export was aborted\n")))
      << summary;
  EXPECT_EQ(std::stoul(counts[1]) + std::stoul(counts[2]), kSamples);
  EXPECT_GT(std::stoul(counts[2]), 0u);
  EXPECT_TRUE(std::filesystem::exists(dir.file("long_gem.csv")));
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().string().ends_with(".partial")) << entry.path();
}

}  // namespace
}  // namespace pelto::cli
