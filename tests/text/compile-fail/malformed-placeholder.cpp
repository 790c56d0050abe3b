// Must not build: a '{' that starts no placeholder.
#include "text/NumberText.h"

void write(pelto::text::LineBuffer& line) { line.format("{0,}", 1); }
