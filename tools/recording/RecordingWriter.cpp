// In-memory recording and its file output.

#include "recording/RecordingWriter.h"

#include <fstream>

#include "io/FileSystem.h"

namespace pelto::sim {

// Packets and raw bytes are appended to one buffer in call order and differ only in which counter
// they raise; saving hands that buffer to saveBytes unchanged.
RecordingWriter& RecordingWriter::packet(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  ++packets_;
  return *this;
}

RecordingWriter& RecordingWriter::raw(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  rawBytes_ += bytes.size();
  return *this;
}

void RecordingWriter::clear() {
  bytes_.clear();
  packets_ = 0;
  rawBytes_ = 0;
}

bool RecordingWriter::save(const std::string& path) const { return saveBytes(path, bytes_); }

bool saveBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(io::pathFromUtf8(path), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what the stream still buffers, so an error that shows up only then, such as a
  // full disk, sets the fail state tested next.
  out.close();
  return !out.fail();
}

}  // namespace pelto::sim
