// Must not build: a form the formatter does not know.
#include "text/NumberText.h"

void write(pelto::text::LineBuffer& line) { line.format("{0:F2x}", 1.5); }
