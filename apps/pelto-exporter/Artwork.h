#pragma once
// The window's pictures, drawn by code so the program ships no artwork files: the
// walking-pattern pictures of the dead-reckoning grid, the logo and the window icon.

#include <QIcon>
#include <QPixmap>
#include <QSize>

#include <array>
#include <string_view>

namespace pelto::window {

// Keys of the walking-pattern pictures in index order: walking (b bidirectional,
// u unidirectional), lines (h horizontal, v vertical), start corner; the last is the
// greyed picture shown for GPS surveys.
inline constexpr std::array<std::string_view, 17> kPatternKeys{
    "bh-nw.bmp", "bh-ne.bmp", "bh-sw.bmp", "bh-se.bmp", "bv-nw.bmp",  "bv-ne.bmp",
    "bv-sw.bmp", "bv-se.bmp", "uh-nw.bmp", "uh-ne.bmp", "uh-sw.bmp",  "uh-se.bmp",
    "uv-nw.bmp", "uv-ne.bmp", "uv-sw.bmp", "uv-se.bmp", "bh-grey.bmp"};
inline constexpr int kGreyPattern = 16;
inline constexpr QSize kPatternSize{129, 119};
inline constexpr QSize kLogoSize{76, 47};

// Picture index (0..16) of kPatternKeys, at kPatternSize.
QPixmap walkingPatternPicture(int index);
QPixmap logoPicture();
QIcon applicationIcon();

}  // namespace pelto::window
