#pragma once
// The one-page survey report: a self-contained HTML page with the recording's facts and the
// export options, the quality table, the channels and lines, the maps, profiles, sections
// and histograms as inline SVG. No script, no network, no file beside it. Each section has
// a stable id (facts, quality, channels, lines, maps, profiles, sections, histograms) and so
// has each picture (map-channel-N, map-gps-quality, map-speed, profile-line-N, section-line-N,
// histogram-N). A dead-reckoning survey's page has no GPS figures: the grid placed its rows.
//
// Needs a QGuiApplication (fonts); the offscreen platform does.

#include <functional>
#include <string_view>

#include "quality/SurveyFigures.h"

namespace pelto::report {

// Lines drawn with a profile and a section at most; the HTML stays small for any survey.
inline constexpr std::size_t kReportLines = 16;
// Rows of the per-line table at most.
inline constexpr std::size_t kReportLineRows = 1000;

void writeSurveyReport(const quality::SurveyFigures& figures, const std::function<void(std::string_view)>& out);

}  // namespace pelto::report
