// The command-line exporter as a process, stopped from its console: Ctrl+C and Ctrl+Break,
// the Windows counterparts of SIGINT and SIGHUP.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "io/Utf16Windows.h"
#include "pelto-export/CommandLine.h"
#include "recording/PacketBuilder.h"
#include "recording/RecordingWriter.h"
#include "support/TestSupport.h"

namespace pelto::cli {
namespace {

struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

// A console of the test's own, which the exporter shares, so that an event sent to the
// console reaches only the two of them.
class OwnConsole {
public:
  OwnConsole() {
    ::FreeConsole();
    made_ = ::AllocConsole() != 0;
  }
  // The test lets Ctrl+C pass; only after the exporter started, which would inherit that.
  void ignoreCtrlC() const { ::SetConsoleCtrlHandler(nullptr, TRUE); }
  ~OwnConsole() {
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    if (made_) ::FreeConsole();
  }
  OwnConsole(const OwnConsole&) = delete;
  OwnConsole& operator=(const OwnConsole&) = delete;
  bool made() const { return made_; }

private:
  bool made_ = false;
};

std::uintmax_t sizeOrZero(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// The event during the second pass writes what is buffered, closes the files, gives them
// their names and reports the abort with exit status 1. Windows has no pipe to hold the
// exporter at the listing, so the recording is long and the event goes once the listing
// has passed its first buffer: the second pass is then running, with most of it to go.
// False when the console cannot send that event here (the test then skips).
bool interruptDuringTheSecondPass(DWORD event) {
  constexpr std::uint32_t kPackets = 400000;  // about 20 MB of listing
  test::TempDir dir;
  const std::string path = dir.file("long.vnb");
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.harmonics = {100}}));
  for (std::uint32_t i = 0; i < kPackets; ++i) rec.packet(sim::linePacket(i));
  EXPECT_TRUE(rec.save(path));
  const std::string listing = dir.file("long_dbg.csv");

  const OwnConsole console;
  EXPECT_TRUE(console.made());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle out{::CreateFileW(io::widen(dir.file("stdout.txt")).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, 0, nullptr)};
  std::wstring commandLine =
      L"\"" + io::widen(PELTO_EXPORT_EXE) + L"\" --no-inversion --debug \"" + io::widen(path) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out.h;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  // Ctrl+Break goes to a process group; the exporter leads its own.
  const DWORD flags = event == CTRL_BREAK_EVENT ? CREATE_NEW_PROCESS_GROUP : 0;
  PROCESS_INFORMATION process{};
  if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                       &process) == 0) {
    ADD_FAILURE() << "cannot start " << PELTO_EXPORT_EXE;
    return true;
  }
  const Handle processHandle{process.hProcess}, threadHandle{process.hThread};
  console.ignoreCtrlC();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (sizeOrZero(listing + ".partial") < (1u << 16) && ::WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const DWORD group = event == CTRL_BREAK_EVENT ? process.dwProcessId : 0;
  if (::GenerateConsoleCtrlEvent(event, group) == 0) {
    ::TerminateProcess(process.hProcess, 99);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    return false;
  }
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(out.h);
  out.h = nullptr;

  EXPECT_EQ(status, static_cast<DWORD>(kExitAborted));
  EXPECT_EQ(test::readFile(dir.file("stdout.txt")), "0 Samples, 0 GPS\nExport Aborted\n");
  EXPECT_LT(sizeOrZero(listing), std::uintmax_t{kPackets} * 50u);  // stopped early
  EXPECT_TRUE(std::filesystem::exists(dir.file("long_gem.csv")));
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().string().ends_with(".partial")) << entry.path();
  return true;
}

TEST(CommandLineProcess, CtrlCAbortsTheExport) {
  if (!interruptDuringTheSecondPass(CTRL_C_EVENT)) FAIL() << "the console could not send Ctrl+C";
}

TEST(CommandLineProcess, CtrlBreakAbortsTheExport) {
  if (!interruptDuringTheSecondPass(CTRL_BREAK_EVENT))
    GTEST_SKIP() << "this console cannot send Ctrl+Break to a process group (Wine sends only Ctrl+C, to the whole "
                    "console)";
}

}  // namespace
}  // namespace pelto::cli
