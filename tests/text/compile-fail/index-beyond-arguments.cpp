// Must not build: a placeholder for an argument not given.
#include "text/NumberText.h"

void write(pelto::text::LineBuffer& line) { line.format("{0},{1}", 1); }
