#pragma once
// Names from outside (a recording's file name) as text of an output file: the file's lines,
// its UTF-8 and its fields must not depend on what the name holds.

#include <string>
#include <string_view>

namespace pelto::text {

// text as valid UTF-8 with no control character: a text that is not valid UTF-8 is taken as
// ISO 8859-1, each byte one character, as the instrument's texts are; then every control
// character (U+0000-U+001F, U+007F-U+009F) becomes '?'. Valid UTF-8 without controls comes back
// unchanged.
std::string printableText(std::string_view text);

}  // namespace pelto::text
