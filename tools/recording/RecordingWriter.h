#pragma once
// Accumulates a recording in memory: packets and raw (damaged) bytes in stream order, then
// hands the bytes out or saves them to a file.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pelto::sim {

class RecordingWriter {
public:
  // A framed packet; counted in packetCount().
  RecordingWriter& packet(std::span<const std::uint8_t> bytes);
  // Bytes that are not a packet of their own (noise, a cut or corrupted packet).
  RecordingWriter& raw(std::span<const std::uint8_t> bytes);

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }  // for patching fixtures in place
  std::size_t size() const { return bytes_.size(); }
  std::size_t packetCount() const { return packets_; }
  std::size_t rawByteCount() const { return rawBytes_; }

  void clear();
  // Writes the whole recording, replacing the file; false when it cannot be written completely.
  bool save(const std::string& path) const;

private:
  std::vector<std::uint8_t> bytes_;
  std::size_t packets_ = 0;
  std::size_t rawBytes_ = 0;
};

// Writes bytes to path, replacing the file; false on any failure.
bool saveBytes(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace pelto::sim
