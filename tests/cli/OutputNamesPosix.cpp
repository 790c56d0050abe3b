// Output names that are no regular file: a named pipe, links to devices.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pelto-export/CommandLine.h"
#include "recording/PacketBuilder.h"
#include "recording/RecordingWriter.h"
#include "support/TestSupport.h"

namespace pelto::cli {
namespace {

// Reads a pipe until its writer closes it, so that an export that opened it cannot hang the
// test; it acts only if the export has not ended by the deadline.
class PipeRescue {
public:
  PipeRescue(std::string path, std::future<void> ended)
      : thread_([this, path = std::move(path), ended = std::move(ended)] {
          if (ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return;
          rescued_ = true;
          const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
          if (fd < 0) return;
          ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
          char buffer[4096];
          while (::read(fd, buffer, sizeof buffer) > 0) {
          }
          ::close(fd);
        }) {}
  ~PipeRescue() {
    if (thread_.joinable()) thread_.join();
  }
  PipeRescue(const PipeRescue&) = delete;
  PipeRescue& operator=(const PipeRescue&) = delete;
  // Joins; true when the export had to be rescued.
  bool rescued() {
    thread_.join();
    thread_ = std::thread();
    return rescued_;
  }

private:
  bool rescued_ = false;
  std::thread thread_;
};

// Only a regular file, or a name not taken, is an output: a pipe without a reader used to hold
// the export in open() for good, and a link to a device was followed and written. Each is
// refused at once with its name and the reason, before any file is written, with the exit
// status of an output failure.
TEST(OutputNames, PipesAndDevicesAreRefusedBeforeAnythingIsWritten) {
  const struct {
    const char* what;
    const char* suffix;
    const char* device;  // the link's target; nullptr: a named pipe
  } cases[] = {
      {"a named pipe without a reader", "_dbg.csv", nullptr},
      {"a link to /dev/null", "_gem.csv", "/dev/null"},
      {"a link to /dev/full", "_gps.csv", "/dev/full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.device != nullptr && !std::filesystem::exists(c.device)) continue;
    test::TempDir dir;
    const std::string recording = dir.file("survey.vnb");
    sim::RecordingWriter rec;
    for (std::uint32_t i = 0; i < 50; ++i) rec.packet(sim::linePacket(i));
    ASSERT_TRUE(rec.save(recording));
    const std::string output = dir.file(std::string("survey") + c.suffix);
    if (c.device == nullptr)
      ASSERT_EQ(::mkfifo(output.c_str(), 0600), 0);
    else
      std::filesystem::create_symlink(c.device, output);

    std::promise<void> ended;
    PipeRescue rescue(output, ended.get_future());
    std::ostringstream out, err;
    const int status = runExporter({"--no-inversion", "--debug", recording}, out, err, Environment{});
    ended.set_value();
    EXPECT_FALSE(rescue.rescued()) << "the export waited on the pipe";
    EXPECT_EQ(status, kExitOutputFailure);
    EXPECT_EQ(err.str(),
              "pelto-export: " + output + ": Cannot write to file survey" + c.suffix + ": not a regular file\n");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"survey.vnb", std::string("survey") + c.suffix}));
  }
}

}  // namespace
}  // namespace pelto::cli
