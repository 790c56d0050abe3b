// Builds: the harness of the snippets beside it, which must not.
#include <cstdint>
#include <string_view>

#include "text/NumberText.h"

namespace {

template <class... Args>
void forward(pelto::text::LineBuffer& line, pelto::text::FormatString<Args...> fmt, const Args&... args) {
  line.format(fmt, args...);
}

}  // namespace

void write(pelto::text::LineBuffer& line, std::string_view loaded) {
  line.format("{0,13:F1}, {1:X}, {2:00} }", 1.5, std::uint8_t{7}, 3.5f);
  line.format("{0:X}", "text");
  forward(line, "{1}-{0}", 1, 2.5);
  line.format(pelto::text::runtime(loaded), 1.5);
  line.format(pelto::text::runtime("{0:X}"), 1.5);
}
