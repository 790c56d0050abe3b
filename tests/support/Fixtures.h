#pragma once
// Recordings shared by several test suites, with the output they must give.

#include <string_view>

#include "recording/RecordingWriter.h"

namespace pelto::test {

// One packet of every code the decoders list, a damaged stretch that starts with a sync
// byte whose checksum fails, and two damaged bytes at the very end.
sim::RecordingWriter everyCodeRecording();
// The debug listing of everyCodeRecording, byte for byte.
extern const std::string_view kEveryCodeListing;
// Its statistics text.
extern const std::string_view kEveryCodeStatistics;

}  // namespace pelto::test
