/*
 * Turns a number into fixed-point text by using the digit count as an index into a table of
 * ready-made formats, so -1 counts as 0 and 12 as 9.
 */
#include "report/NumberLabel.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "text/NumberText.h"

namespace pelto::report {

std::string numberLabel(double value, int decimals) {
  static constexpr std::array<std::string_view, 10> kForms{"{0:F0}", "{0:F1}", "{0:F2}", "{0:F3}", "{0:F4}",
                                                           "{0:F5}", "{0:F6}", "{0:F7}", "{0:F8}", "{0:F9}"};
  text::LineBuffer line;
  line.format(text::runtime(kForms[static_cast<std::size_t>(std::clamp(decimals, 0, 9))]), value);
  return std::string(line.view());
}

}  // namespace pelto::report
