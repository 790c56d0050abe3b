#pragma once
// Numbers in the pictures and the report page, in the same locale-independent text as every
// output file.

#include <string>

namespace pelto::report {

// value with decimals (0 to 9) digits after the point: 12.5 with 1 gives "12.5".
std::string numberLabel(double value, int decimals);

}  // namespace pelto::report
