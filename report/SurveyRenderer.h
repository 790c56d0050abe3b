#pragma once
// The survey's pictures, drawn onto any QPainter: the report paints them into SVG, a widget
// onto itself. Each picture fills the target rectangle it is given, in the painter's own
// units; nothing here owns a window, a file or a font database.
//
//   map        the track's points coloured by a channel, by GPS quality or by speed, with a
//              scale bar, a north arrow and a colour bar; drop-outs, time gaps and damage
//              marked where they happened
//   profile    in-phase and quadrature of every frequency against distance along one line
//   section    with the inversion: depth against distance along one line, the layers as cells
//              coloured by resistivity on a log scale, the fit error underneath
//
// Sections and maps of a layer's value fade and hatch the samples fitted worse than the quality
// limit and grey and hatch those not inverted, with a key beside the colour bar.
//   histogram  the distribution of one channel
//
// Dead-reckoning surveys draw in the grid's metres, UTM surveys in UTM metres and Lat/Long
// surveys in the local projection SurveyStatistics keeps (see quality::SurveyFigures).

#include <QColor>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <cstddef>
#include <optional>
#include <vector>

#include "quality/SurveyFigures.h"

namespace pelto::report {

// The perceptually uniform colour map (viridis) at t in [0, 1].
QColor viridis(double t);
// The colour of the GPS quality a row was placed with.
QColor fixClassColour(quality::FixClass c);

enum class MapColouring {
  Channel,     // one of SurveyFigures::mapChannels
  GpsQuality,  // the fix quality that placed each row
  Speed,       // walking speed over the last second
};

struct MapStyle {
  MapColouring colouring = MapColouring::Channel;
  std::size_t channel = 0;  // index into SurveyFigures::mapChannels
  double pointSize = 3.0;   // painter units
  bool decorations = true;  // scale bar, north arrow, colour bar, legend, axes
  bool markEvents = true;   // drop-outs, time gaps, damage
  QString title;            // drawn above the map when not empty
};

// The part of the survey's plane a map shows, fitted into a target rectangle at one scale for
// both axes and centred; y grows upwards on the map and downwards on the painter.
class MapFrame {
public:
  MapFrame(const QRectF& world, const QRectF& target);

  QPointF toTarget(double x, double y) const;
  QPointF toWorld(const QPointF& at) const;
  double unitsPerMetre() const { return scale_; }
  const QRectF& world() const { return world_; }    // as shown: the asked one grown to the target's shape
  const QRectF& target() const { return target_; }  // where the map is drawn

private:
  QRectF world_;
  QRectF target_;
  double scale_ = 1.0;
};

// A colour scale: a channel's range, linear or logarithmic.
struct ColourScale {
  double lo = 0.0;
  double hi = 1.0;
  bool logarithmic = false;
  double position(double value) const;  // 0..1, clamped; NaN for NaN
  QColor colour(double value) const;
};

// A labelled mark on a colour bar.
struct Tick {
  double value = 0.0;
  QString label;
};

// The ticks of a colour bar, low to high: decades on a logarithmic scale (1-2-5 steps, then
// every unit of the decade, when the range holds too few decades), multiples of a 1-2-5 step on
// a linear one; each label with the digits that keep it apart from the others.
std::vector<Tick> scaleTicks(const ColourScale& scale);

class SurveyRenderer {
public:
  // figures must outlive the renderer.
  explicit SurveyRenderer(const quality::SurveyFigures& figures);

  const quality::SurveyFigures& figures() const { return figures_; }

  // The whole survey with a small margin; a 10 m square around the origin when nothing is placed.
  QRectF surveyExtent() const;
  // The names of the map's channels, in SurveyFigures::mapChannels order.
  std::vector<QString> mapChannelNames() const;
  // The colour scale a map of channel (index into mapChannels) uses: 2nd to 98th percentile,
  // logarithmic for resistivities.
  ColourScale mapScale(std::size_t channel) const;
  ColourScale speedScale() const;
  ColourScale resistivityScale() const;

  // The map of view (survey metres; the whole survey when none) in target. The frame the
  // map was drawn with, to turn a pointer position back into survey metres.
  MapFrame drawMap(QPainter& painter, const QRectF& target, const MapStyle& style,
                   const std::optional<QRectF>& view = std::nullopt) const;
  // The row nearest a point of the target as drawn with frame, within maxDistance painter
  // units; none when no point is that close.
  const quality::MapPoint* rowNear(const MapFrame& frame, const QPointF& at, double maxDistance) const;
  // The index into SurveyFigures::lines of the line a row belongs to.
  std::optional<std::size_t> lineOfRow(std::uint64_t row) const;

  // Line by index into SurveyFigures::lines.
  void drawProfile(QPainter& painter, const QRectF& target, std::size_t line) const;
  void drawSection(QPainter& painter, const QRectF& target, std::size_t line) const;
  void drawHistogram(QPainter& painter, const QRectF& target, const quality::ChannelId& channel) const;

private:
  const quality::SurveyFigures& figures_;
};

}  // namespace pelto::report
