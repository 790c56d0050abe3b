// Must not build: a text known only at run time without text::runtime.
#include <string_view>

#include "text/NumberText.h"

void write(pelto::text::LineBuffer& line, std::string_view loaded) { line.format(loaded, 1); }
