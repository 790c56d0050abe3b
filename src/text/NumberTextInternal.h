#pragma once
// The number formatter without its fast routes, so tests can hold the fast routes to
// the general one. Not for output code: formatValue gives the same text, faster.

#include <cstddef>
#include <string_view>

#include "text/NumberText.h"

namespace pelto::text {

// formatValue by the general route alone (the digit-array decimal for every form).
std::size_t formatValueGeneral(char* out, const FormatArg& arg, std::string_view form);

}  // namespace pelto::text
