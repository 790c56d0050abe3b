// Must not build: hexadecimal of a floating argument.
#include "text/NumberText.h"

void write(pelto::text::LineBuffer& line) { line.format("{0:X}", 1.5); }
