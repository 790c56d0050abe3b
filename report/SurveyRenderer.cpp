#include "report/SurveyRenderer.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "bitmath/BitMath.h"
#include "report/NumberLabel.h"

namespace pelto::report {

namespace {

using quality::ChannelKind;
using quality::MapPoint;
using quality::SurveyFigures;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const QColor kInk(40, 40, 40);
const QColor kFaint(200, 200, 200);
const QColor kEvent(215, 25, 28);
const QColor kHatch(60, 60, 60);
const QColor kNotInverted(228, 228, 228);

// 10^k for a whole k from products of ten, IEEE basic operations only, as everything the
// pictures place or label (see bitmath): exact up to 10^22, and 10^-k the one correctly rounded
// quotient of that.
double powerOfTen(double k) {
  double p = 1.0;
  for (double i = 0.0; i < std::fabs(k) && !std::isinf(p); i += 1.0) p *= 10.0;
  return k >= 0.0 ? p : 1.0 / p;
}

// A round step near span / wanted: 1, 2 or 5 times a power of ten.
double niceStep(double span, int wanted) {
  if (!(span > 0.0) || wanted < 1) return 1.0;
  const double raw = span / wanted;
  const double power = powerOfTen(std::floor(bitmath::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0})
    if (m * power >= raw) return m * power;
  return 10.0 * power;
}

// Decimals that show a step of this size.
int decimalsFor(double step) {
  return step >= 1.0 ? 0 : std::min(6, static_cast<int>(std::ceil(-bitmath::log10(step))));
}

QString labelOf(double value, int decimals) { return QString::fromStdString(numberLabel(value, decimals)); }

// A value's label with three significant digits, or fewer decimals for large values.
QString shortLabel(double value) {
  // The sign is left out of the choice, so -12.34 is labelled like 12.34, with one decimal. Below
  // 1 the decimals stay at three, so 0.01234 becomes "0.012" and has only two significant digits.
  const double magnitude = std::fabs(value);
  if (magnitude >= 100.0 || magnitude == 0.0) return labelOf(value, 0);
  if (magnitude >= 10.0) return labelOf(value, 1);
  if (magnitude >= 1.0) return labelOf(value, 2);
  return labelOf(value, 3);
}

// The channels of the inversion's layers, whose values stand or fall with its fit.
bool isLayerChannel(ChannelKind kind) { return kind == ChannelKind::Resistivity || kind == ChannelKind::Thickness; }

// How far a sample's inversion holds: drawn at full strength, faded and hatched for a fit worse
// than the limit, pale grey and hatched without an inversion (refused, or not tried).
enum class Trust { Good, PoorFit, NotInverted };

// A colour at a third of its strength, over white.
QColor faded(const QColor& c) {
  const auto mix = [](int v) { return static_cast<int>(std::lround(0.35 * v + 0.65 * 255)); };
  return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

// Diagonal lines over the opaque pixels of mask, painted onto image (both of one size), spacing
// and width in the images' pixels.
void hatchOnto(QImage& image, const QImage& mask, double spacing, double width) {
  QImage lines(mask.size(), QImage::Format_ARGB32_Premultiplied);
  lines.fill(Qt::transparent);
  {
    QPainter p(&lines);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(kHatch, width));
    const double w = lines.width(), h = lines.height();
    for (double x = -h; x < w; x += spacing) p.drawLine(QPointF(x, h), QPointF(x + h, 0.0));
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, mask);
  }
  QPainter onto(&image);
  onto.drawImage(0, 0, lines);
}

// A limit as text: its whole number, or the decimals it has (up to three).
QString limitLabel(double value) {
  int decimals = 0;
  while (decimals < 3 && std::fabs(value * powerOfTen(decimals) - std::round(value * powerOfTen(decimals))) > 1e-6)
    ++decimals;
  return labelOf(value, decimals);
}

// Changes the size alone and keeps the painter's font family; the new size holds until it is set
// again or the painter is restored.
void setFontSize(QPainter& painter, double size) {
  QFont font = painter.font();
  font.setPointSizeF(size);
  painter.setFont(font);
}

// A text with its anchor at a point, aligned as flags say, within a generous box.
void drawLabel(QPainter& painter, const QPointF& at, const QString& text, Qt::Alignment align) {
  constexpr double kBox = 400.0;
  // Starts centred on the anchor, which already suits the centring flags; an edge flag then moves
  // that edge onto the anchor. With AlignRight at x = 100 the box runs from -300 to 100, so the
  // text ends at 100.
  QRectF box(at.x() - kBox / 2, at.y() - kBox / 2, kBox, kBox);
  if (align & Qt::AlignLeft) box.moveLeft(at.x());
  if (align & Qt::AlignRight) box.moveRight(at.x());
  if (align & Qt::AlignTop) box.moveTop(at.y());
  if (align & Qt::AlignBottom) box.moveBottom(at.y());
  painter.drawText(box, static_cast<int>(align), text);
}

// A horizontal colour bar of the scale below a map or a section, with its ticks (scaleTicks).
void drawColourBar(QPainter& painter, const QRectF& bar, const ColourScale& scale, const QString& title) {
  QLinearGradient gradient(bar.topLeft(), bar.topRight());
  constexpr int kStops = 16;
  for (int i = 0; i <= kStops; ++i) gradient.setColorAt(i / double{kStops}, viridis(i / double{kStops}));
  painter.setPen(QPen(kInk, 0.6));
  painter.setBrush(gradient);
  painter.drawRect(bar);
  painter.setBrush(Qt::NoBrush);
  setFontSize(painter, 7.0);
  for (const Tick& tick : scaleTicks(scale)) {
    const double x = bar.left() + scale.position(tick.value) * bar.width();
    painter.drawLine(QPointF(x, bar.bottom()), QPointF(x, bar.bottom() + 3));
    drawLabel(painter, QPointF(x, bar.bottom() + 4), tick.label, Qt::AlignHCenter | Qt::AlignTop);
  }
  drawLabel(painter, QPointF(bar.left() - 6, bar.center().y()), title, Qt::AlignRight | Qt::AlignVCenter);
}

// The hatching of the pictures' images, in painter units: they are drawn at twice the resolution.
constexpr double kImageResolution = 2.0;
constexpr double kHatchSpacing = 4.0;
constexpr double kHatchWidth = 1.0;
// Room the key to the hatching takes beside a colour bar.
constexpr double kMaskKeyWidth = 130.0;

// The key to the hatching of inversions, in two rows from topLeft.
// Rows of a key: a swatch of each shading, hatched or not, and what it means.
struct KeyRow {
  QColor fill;
  bool hatched;
  QString text;
};

void drawKeyRows(QPainter& painter, const QPointF& topLeft, std::span<const KeyRow> rows) {
  setFontSize(painter, 7.0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const QRectF swatch(topLeft.x(), topLeft.y() + 12.0 * static_cast<double>(i), 14, 8);
    QImage image(static_cast<int>(swatch.width() * kImageResolution),
                 static_cast<int>(swatch.height() * kImageResolution), QImage::Format_ARGB32_Premultiplied);
    image.fill(rows[i].fill);
    if (rows[i].hatched) hatchOnto(image, image, kHatchSpacing * kImageResolution, kHatchWidth * kImageResolution);
    painter.drawImage(swatch, image);
    painter.setPen(QPen(kInk, 0.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(swatch);
    drawLabel(painter, QPointF(swatch.right() + 4, swatch.center().y()), rows[i].text,
              Qt::AlignLeft | Qt::AlignVCenter);
  }
}

void drawMaskKey(QPainter& painter, const QPointF& topLeft, double fitLimit) {
  const KeyRow rows[] = {{faded(viridis(0.6)), true, "Fit error above " + limitLabel(fitLimit) + " %"},
                         {kNotInverted, true, "Not inverted"}};
  drawKeyRows(painter, topLeft, rows);
}

// A layer whose log10 resistivity has a standard deviation above this (a factor of 2 either way)
// is hatched in a section: the readings do not resolve it.
constexpr double kUncertainLog10Sd = 0.3;

// The key to a section's shading beside the inversions' key: faded below the depth of
// investigation, hatched where a layer is not resolved.
void drawSectionKey(QPainter& painter, const QPointF& topLeft) {
  const KeyRow rows[] = {{faded(viridis(0.6)), false, "Below the depth of investigation"},
                         {viridis(0.6), true, "Resistivity uncertain beyond a factor of 2"}};
  drawKeyRows(painter, topLeft, rows);
}

// Axes of a plot: a frame, ticks and labels on the left and bottom.
struct PlotAxes {
  QRectF area;
  double x0, x1, y0, y1;
  bool logY = false;
  double px(double x) const { return area.left() + (x - x0) / (x1 - x0) * area.width(); }
  double py(double y) const {
    if (logY)
      return area.bottom() -
             (bitmath::log10(y) - bitmath::log10(y0)) / (bitmath::log10(y1) - bitmath::log10(y0)) * area.height();
    return area.bottom() - (y - y0) / (y1 - y0) * area.height();
  }
};

// yDown turns round only the ticks and labels of the y axis. PlotAxes::py knows nothing of it, so
// a caller that passes true must place its data downwards itself, as drawSection does.
void drawAxes(QPainter& painter, const PlotAxes& a, const QString& xTitle, const QString& yTitle, bool yDown = false) {
  painter.setPen(QPen(kInk, 0.6));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(a.area);
  setFontSize(painter, 7.0);
  const double xStep = niceStep(a.x1 - a.x0, 6);
  // The first tick is the first multiple of the step inside the range: from -3.7 with step 2 it is
  // -2. The tiny allowance at the end keeps a tick that belongs on x1 when repeated addition has
  // carried it just past.
  for (double x = std::ceil(a.x0 / xStep) * xStep; x <= a.x1 + 1e-9 * xStep; x += xStep) {
    const double px = a.px(x);
    painter.drawLine(QPointF(px, a.area.bottom()), QPointF(px, a.area.bottom() + 3));
    drawLabel(painter, QPointF(px, a.area.bottom() + 4), labelOf(x, decimalsFor(xStep)),
              Qt::AlignHCenter | Qt::AlignTop);
  }
  const double yStep = niceStep(a.y1 - a.y0, 4);
  for (double y = std::ceil(a.y0 / yStep) * yStep; y <= a.y1 + 1e-9 * yStep; y += yStep) {
    const double py = yDown ? a.area.top() + (y - a.y0) / (a.y1 - a.y0) * a.area.height() : a.py(y);
    painter.drawLine(QPointF(a.area.left() - 3, py), QPointF(a.area.left(), py));
    drawLabel(painter, QPointF(a.area.left() - 5, py), labelOf(y, decimalsFor(yStep)),
              Qt::AlignRight | Qt::AlignVCenter);
  }
  drawLabel(painter, QPointF(a.area.center().x(), a.area.bottom() + 15), xTitle, Qt::AlignHCenter | Qt::AlignTop);
  painter.save();
  // The origin moves to the label's place before the turn, so the title rotates about its own
  // anchor and reads upwards. The save and restore around it keep the turn from later drawing.
  painter.translate(a.area.left() - 38, a.area.center().y());
  painter.rotate(-90);
  drawLabel(painter, QPointF(0, 0), yTitle, Qt::AlignHCenter | Qt::AlignBottom);
  painter.restore();
}

// A range that holds lo..hi with a little room; a unit range around a single value.
std::pair<double, double> padded(double lo, double hi) {
  // Catches ranges for which no value was found, as both ends are then still NaN.
  if (!(std::isfinite(lo) && std::isfinite(hi))) return {0.0, 1.0};
  // The test grows with the size of hi, so rounding noise on large values counts as a single value
  // too. A constant 5 gives 4.5 to 5.5, which keeps PlotAxes from dividing by zero.
  if (hi - lo < 1e-9 * std::max(1.0, std::fabs(hi))) return {lo - 0.5, hi + 0.5};
  // Five percent on each side: 0 to 100 becomes -5 to 105.
  const double room = 0.05 * (hi - lo);
  return {lo - room, hi + room};
}

// Leaves its own pen and font set on the painter; the callers restore the painter right after it.
void drawNoData(QPainter& painter, const QRectF& target, const QString& text) {
  painter.setPen(QPen(kFaint, 0.6));
  painter.drawRect(target);
  painter.setPen(kInk);
  setFontSize(painter, 8.0);
  painter.drawText(target, Qt::AlignCenter, text);
}

}  // namespace

// Maps 0..1 to a colour from dark violet to yellow. Finite values outside are held at the ends,
// and NaN or infinity gives grey, which is how a missing value shows on a map.
QColor viridis(double t) {
  // The degree-6 polynomial fitted to the viridis table by least maximum error (public domain).
  static constexpr std::array<std::array<double, 3>, 7> kC{{
      {0.2777273272234177, 0.005407344544966578, 0.3340998053353061},
      {0.1050930431085774, 1.404613529898575, 1.384590162594685},
      {-0.3308618287255563, 0.214847559468213, 0.09509516302823659},
      {-4.634230498983486, -5.799100973351585, -19.33244095627987},
      {6.228269936347081, 14.17993336680509, 56.69055260068105},
      {4.776384997670288, -13.74514537774601, -65.35303263337234},
      {-5.435455855934631, 4.645852612178535, 26.3124352495832},
  }};
  if (!std::isfinite(t)) return QColor(160, 160, 160);
  t = std::clamp(t, 0.0, 1.0);
  std::array<double, 3> c{};
  for (std::size_t k = 0; k < 3; ++k) {
    double v = kC[6][k];
    // Horner's scheme, from the highest power down: v starts as the degree-6 coefficient and i
    // runs from 5 to 0. Testing before the decrement lets the unsigned index reach 0 without
    // wrapping round.
    for (std::size_t i = 6; i-- > 0;) v = kC[i][k] + t * v;
    // A fitted polynomial is not bound to 0..1 by itself, and the colour parts must be.
    c[k] = std::clamp(v, 0.0, 1.0);
  }
  return QColor::fromRgbF(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]));
}

// The map's dots and its legend both take their colours from here, so they agree. A class without
// a case of its own gets grey.
QColor fixClassColour(quality::FixClass c) {
  switch (c) {
    case quality::kFixNone:
      return QColor(215, 25, 28);
    case quality::kFixPlain:
      return QColor(253, 174, 97);
    case quality::kFixDgps:
      return QColor(43, 131, 186);
    case quality::kFixRtkFixed:
      return QColor(26, 150, 65);
    case quality::kFixRtkFloat:
      return QColor(166, 217, 106);
    default:
      return QColor(120, 120, 120);
  }
}

double ColourScale::position(double value) const {
  if (!std::isfinite(value)) return kNaN;
  if (logarithmic) {
    if (!(value > 0.0) || !(lo > 0.0) || !(hi > lo)) return 0.0;
    return std::clamp((bitmath::log10(value) - bitmath::log10(lo)) / (bitmath::log10(hi) - bitmath::log10(lo)), 0.0,
                      1.0);
  }
  if (!(hi > lo)) return 0.5;
  return std::clamp((value - lo) / (hi - lo), 0.0, 1.0);
}

QColor ColourScale::colour(double value) const { return viridis(position(value)); }

std::vector<Tick> scaleTicks(const ColourScale& scale) {
  const double lo = scale.lo, hi = scale.hi;
  if (!(std::isfinite(lo) && std::isfinite(hi))) return {};
  if (!(hi > lo)) return {{lo, shortLabel(lo)}};
  // Between 3 and 7 ticks read well on a bar of any width the pictures use.
  constexpr std::size_t kFewest = 3, kMost = 7;
  const double slack = 1e-9 * (hi - lo);
  const auto inRange = [&](double v) { return v >= lo - slack && v <= hi + slack; };
  struct Mark {
    double value;
    int decimals;
  };
  std::vector<Mark> marks;

  if (scale.logarithmic && lo > 0.0) {
    // m x 10^k for the given mantissas, every stride-th decade; a mark's decimals are its own.
    const auto logMarks = [&](std::initializer_list<double> mantissas, int stride) {
      std::vector<Mark> out;
      const int first = static_cast<int>(std::floor(bitmath::log10(lo))) - 1;
      const int last = static_cast<int>(std::ceil(bitmath::log10(hi))) + 1;
      for (int k = first; k <= last; ++k) {
        if (k % stride != 0) continue;
        const double power = powerOfTen(k);
        for (const double m : mantissas) {
          const double v = m * power;
          if (inRange(v)) out.push_back({v, std::max(0, -static_cast<int>(std::floor(bitmath::log10(v) + 1e-9)))});
        }
      }
      return out;
    };
    const std::vector<Mark> decades = logMarks({1.0}, 1);
    if (decades.size() >= kFewest) {
      const int stride = static_cast<int>((decades.size() + kMost - 1) / kMost);
      marks = logMarks({1.0}, stride);
    } else {
      for (const auto mantissas : {std::initializer_list<double>{1, 2, 5}, std::initializer_list<double>{1, 3},
                                   std::initializer_list<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}}) {
        std::vector<Mark> subdivided = logMarks(mantissas, 1);
        if (subdivided.size() >= kFewest && subdivided.size() <= kMost) {
          marks = std::move(subdivided);
          break;
        }
      }
    }
  }
  if (marks.empty()) {
    // Round steps as on a linear axis; also a logarithmic range too narrow for round mantissas.
    const double step = niceStep(hi - lo, 5);
    const int decimals = decimalsFor(step);
    // Counted, not stepped: on a range far narrower than its values k + 1 may be k again.
    const double first = std::ceil((lo - slack) / step);
    for (int i = 0; i <= 10; ++i) {
      const double k = first + i;
      if (!(k * step <= hi + slack)) break;
      const double v = k == 0.0 ? 0.0 : k * step;  // no "-0"
      if (marks.empty() || v > marks.back().value) marks.push_back({v, decimals});
    }
  }

  // More digits while two labels read the same.
  const auto labelled = [&](int extra) {
    std::vector<Tick> ticks;
    for (const Mark& m : marks) ticks.push_back({m.value, labelOf(m.value, std::min(9, m.decimals + extra))});
    return ticks;
  };
  const auto alike = [](const Tick& a, const Tick& b) { return a.label == b.label; };
  for (int extra = 0; extra <= 9; ++extra) {
    std::vector<Tick> ticks = labelled(extra);
    if (std::adjacent_find(ticks.begin(), ticks.end(), alike) == ticks.end()) return ticks;
  }
  // Values beyond the digits a label has (far above 10^15) read alike whatever the decimals:
  // one tick of each label.
  std::vector<Tick> ticks = labelled(0);
  ticks.erase(std::unique(ticks.begin(), ticks.end(), alike), ticks.end());
  return ticks;
}

// Fits world into target with one scale for both directions, so shapes are not distorted, and then
// widens the world about its centre to fill the target. A world of 100 by 50 in a target of 400 by
// 400 gets scale 4 and shows 100 by 100.
MapFrame::MapFrame(const QRectF& world, const QRectF& target) : target_(target) {
  QRectF w = world.normalized();
  // A single point or a straight line along an axis has no width or height; it is made one unit
  // wide, as the scale divides by both.
  if (w.width() <= 0.0) w.adjust(-0.5, 0, 0.5, 0);
  if (w.height() <= 0.0) w.adjust(0, -0.5, 0, 0.5);
  scale_ = std::min(target.width() / w.width(), target.height() / w.height());
  // A target with no room left, for example after the map's margins are taken off, would give a
  // zero or negative scale, and the next lines and toWorld divide by it.
  if (!(scale_ > 0.0)) scale_ = 1.0;
  const double width = target.width() / scale_;
  const double height = target.height() / scale_;
  world_ = QRectF(w.center().x() - width / 2, w.center().y() - height / 2, width, height);
}

// QRectF calls the smallest y its top, so world_.top() is the southern edge and lands on the
// target's bottom: y grows upwards on the picture.
QPointF MapFrame::toTarget(double x, double y) const {
  return {target_.left() + (x - world_.left()) * scale_, target_.bottom() - (y - world_.top()) * scale_};
}

// The exact inverse of toTarget; a change to one must be made in the other, or rowNear looks in
// the wrong place.
QPointF MapFrame::toWorld(const QPointF& at) const {
  return {world_.left() + (at.x() - target_.left()) / scale_, world_.top() + (target_.bottom() - at.y()) / scale_};
}

SurveyRenderer::SurveyRenderer(const quality::SurveyFigures& figures) : figures_(figures) {}

QRectF SurveyRenderer::surveyExtent() const {
  // A survey without an extent still gets a frame, a square of 10 by 10 about the origin.
  if (!figures_.extent) return QRectF(-5, -5, 10, 10);
  const auto& e = *figures_.extent;
  // The extent is held as smallest x, smallest y, largest x, largest y, while QRectF wants a
  // corner and a size.
  QRectF r(e[0], e[1], e[2] - e[0], e[3] - e[1]);
  // Five percent of the longer side, but at least 1: a survey of 200 by 50 gets 10 on each side, a
  // single point gets 1.
  const double margin = std::max({0.05 * std::max(r.width(), r.height()), 1.0});
  return r.adjusted(-margin, -margin, margin, margin);
}

// Keeps one entry for each map channel, empty where the figures are absent, so that an index into
// mapChannels fits this list too.
std::vector<QString> SurveyRenderer::mapChannelNames() const {
  std::vector<QString> names;
  for (const quality::ChannelId& id : figures_.mapChannels) {
    const quality::ChannelFigures* c = figures_.channel(id);
    names.push_back(c != nullptr ? QString::fromStdString(c->name + " (" + c->unit + ")") : QString());
  }
  return names;
}

// Returns the default scale for an index out of range or a channel without values, so drawMap can
// ask without checking first.
ColourScale SurveyRenderer::mapScale(std::size_t channel) const {
  ColourScale scale;
  if (channel >= figures_.mapChannels.size()) return scale;
  const quality::ChannelId& id = figures_.mapChannels[channel];
  const quality::ChannelFigures* c = figures_.channel(id);
  if (c == nullptr || c->values.empty()) return scale;
  scale.logarithmic = id.kind == ChannelKind::Resistivity;
  // Cutting 2 percent at each end keeps a few extreme readings from squeezing all others into a
  // few colours; they take the end colours instead.
  scale.lo = c->values.quantile(0.02);
  scale.hi = c->values.quantile(0.98);
  if (scale.logarithmic) {
    // The order matters: lo is first raised above zero for the logarithm, then hi is held at least
    // 1 percent above the new lo. If both quantiles are 0, the scale runs from 0.001 to 0.00101.
    scale.lo = std::max(scale.lo, 1e-3);
    scale.hi = std::max(scale.hi, scale.lo * 1.01);
  } else if (!(scale.hi > scale.lo)) {
    // A channel that reads 7 throughout gets a scale from 6.5 to 7.5.
    scale.lo -= 0.5;
    scale.hi += 0.5;
  }
  return scale;
}

ColourScale SurveyRenderer::speedScale() const {
  ColourScale scale;
  scale.lo = 0.0;
  const double top = figures_.speed.empty() ? 0.0 : figures_.speed.quantile(0.99);
  // The limit is included so that its mark on the colour bar falls inside the scale, and 0.5 keeps
  // the range open when nothing moved. With a 99 percent quantile of 1.2 and a limit of 2, the
  // scale ends at 2.
  scale.hi = std::max({top, figures_.speedLimit, 0.5});
  return scale;
}

// Takes the widest range over all resistivity channels and not over one line, so the same colour
// means the same value in each section.
ColourScale SurveyRenderer::resistivityScale() const {
  ColourScale scale;
  scale.logarithmic = true;
  double lo = kNaN, hi = kNaN;
  for (const quality::ChannelFigures& c : figures_.channels) {
    if (c.id.kind != ChannelKind::Resistivity || c.values.empty()) continue;
    const double a = c.values.quantile(0.02), b = c.values.quantile(0.98);
    // The first channel with values replaces the NaN, and later ones can only widen the range.
    lo = std::isnan(lo) ? a : std::min(lo, a);
    hi = std::isnan(hi) ? b : std::max(hi, b);
  }
  // Without any resistivity values the scale is 1 to 1000; otherwise the limits are held as in
  // mapScale.
  scale.lo = std::isfinite(lo) ? std::max(lo, 1e-3) : 1.0;
  scale.hi = std::isfinite(hi) ? std::max(hi, scale.lo * 1.01) : 1000.0;
  return scale;
}

MapFrame SurveyRenderer::drawMap(QPainter& painter, const QRectF& target, const MapStyle& style,
                                 const std::optional<QRectF>& view) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  // Room around the map for its title, axes and colour bar.
  QRectF area = target;
  if (!style.title.isEmpty()) area.setTop(area.top() + 16);
  if (style.decorations) area.adjust(46, 2, -6, -58);
  const MapFrame frame(view.value_or(surveyExtent()), area);

  if (!style.title.isEmpty()) {
    setFontSize(painter, 9.0);
    painter.setPen(kInk);
    drawLabel(painter, QPointF(target.left() + 46, target.top()), style.title, Qt::AlignLeft | Qt::AlignTop);
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawRect(area);

  // The points go into an image of the area's size at twice its resolution: one picture
  // element however many rows, so an SVG stays small whatever the survey's size. On a map of
  // a layer the rows whose inversion is not to be trusted go into a mask as well, hatched over.
  const ColourScale scale = style.colouring == MapColouring::Speed ? speedScale() : mapScale(style.channel);
  const bool layerMap = style.colouring == MapColouring::Channel && style.channel < figures_.mapChannels.size() &&
                        isLayerChannel(figures_.mapChannels[style.channel].kind);
  const QSize pixels(std::max(1, static_cast<int>(std::ceil(area.width() * kImageResolution))),
                     std::max(1, static_cast<int>(std::ceil(area.height() * kImageResolution))));
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QImage mask(layerMap ? pixels : QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
  mask.fill(Qt::transparent);
  {
    QPainter dots(&image);
    QPainter masked(&mask);
    dots.setRenderHint(QPainter::Antialiasing, false);
    for (QPainter* p : {&dots, &masked}) {
      p->scale(kImageResolution, kImageResolution);
      p->translate(-area.topLeft());
    }
    const double cell = std::max(style.pointSize, figures_.mapCell * frame.unitsPerMetre());
    const QRectF visible =
        frame.world().adjusted(-figures_.mapCell, -figures_.mapCell, figures_.mapCell, figures_.mapCell);
    for (const MapPoint& p : figures_.map) {
      if (!visible.contains(p.x, p.y)) continue;
      QColor colour;
      Trust trust = Trust::Good;
      switch (style.colouring) {
        case MapColouring::Channel:
          if (style.channel >= figures_.mapChannels.size()) {
            colour = QColor(120, 120, 120);
            break;
          }
          colour = scale.colour(p.values[style.channel]);
          // A layer's value is no number where the row was not inverted.
          if (layerMap) {
            trust = !std::isfinite(p.values[style.channel]) ? Trust::NotInverted
                    : (p.flags & quality::kPoorFit) != 0    ? Trust::PoorFit
                                                            : Trust::Good;
          }
          if (trust == Trust::PoorFit) colour = faded(colour);
          if (trust == Trust::NotInverted) colour = kNotInverted;
          break;
        case MapColouring::GpsQuality:
          colour = fixClassColour(quality::fixClassOf(p.gpsQuality));
          break;
        case MapColouring::Speed:
          colour = scale.colour(p.speed);
          break;
      }
      const QPointF at = frame.toTarget(p.x, p.y);
      const QRectF box(at.x() - cell / 2, at.y() - cell / 2, cell, cell);
      dots.fillRect(box, colour);
      if (trust != Trust::Good) {
        masked.fillRect(box, Qt::black);
      } else if (layerMap) {
        // A good row drawn over an untrusted one in the same spot shows as it is.
        masked.setCompositionMode(QPainter::CompositionMode_Clear);
        masked.fillRect(box, Qt::black);
        masked.setCompositionMode(QPainter::CompositionMode_SourceOver);
      }
    }
  }
  if (layerMap) hatchOnto(image, mask, kHatchSpacing * kImageResolution, kHatchWidth * kImageResolution);
  painter.drawImage(area, image);

  if (style.markEvents) {
    // Drop-outs and fixes without a position where fixes place the rows: a dead-reckoning
    // grid places them by itself, whatever the receiver logged meanwhile.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kEvent, 1.4));
    for (const quality::Stretch& s : figures_.dropOuts) {
      if (!s.start.placed || !figures_.gpsSurvey) continue;
      painter.drawEllipse(frame.toTarget(s.start.x, s.start.y), 6.0, 6.0);
    }
    // The fixes without a position, on the map of what placed the rows.
    if (style.colouring == MapColouring::GpsQuality && figures_.gpsSurvey) {
      painter.setPen(QPen(kEvent, 1.0));
      for (const quality::Place& p : figures_.unusableFixes)
        if (p.placed) painter.drawEllipse(frame.toTarget(p.x, p.y), 3.5, 3.5);
    }
    painter.setPen(QPen(kInk, 1.2));
    for (const quality::Place& p : figures_.damagePlaces) {
      if (!p.placed) continue;
      const QPointF at = frame.toTarget(p.x, p.y);
      painter.drawLine(at + QPointF(-4, -4), at + QPointF(4, 4));
      painter.drawLine(at + QPointF(-4, 4), at + QPointF(4, -4));
    }
    for (const quality::Stretch& s : figures_.timeGaps) {
      if (!s.start.placed) continue;
      const QPointF at = frame.toTarget(s.start.x, s.start.y);
      painter.drawRect(QRectF(at.x() - 4, at.y() - 4, 8, 8));
    }
  }

  if (style.decorations) {
    // Axes in the survey's metres, ticks at round values.
    painter.setPen(QPen(kInk, 0.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(area);
    setFontSize(painter, 7.0);
    const QRectF& w = frame.world();
    const double step = niceStep(std::max(w.width(), w.height()), 6);
    for (double x = std::ceil(w.left() / step) * step; x <= w.right(); x += step) {
      const QPointF at = frame.toTarget(x, w.top());
      painter.drawLine(at, at + QPointF(0, 3));
      drawLabel(painter, at + QPointF(0, 4), labelOf(x, decimalsFor(step)), Qt::AlignHCenter | Qt::AlignTop);
    }
    for (double y = std::ceil(w.top() / step) * step; y <= w.bottom(); y += step) {
      const QPointF at = frame.toTarget(w.left(), y);
      painter.drawLine(at, at - QPointF(3, 0));
      painter.save();
      painter.translate(at - QPointF(5, 0));
      painter.rotate(-90);
      drawLabel(painter, QPointF(0, 0), labelOf(y, decimalsFor(step)), Qt::AlignHCenter | Qt::AlignBottom);
      painter.restore();
    }

    // Axis titles: UTM easting and northing, east and north of the local projection of
    // latitude and longitude, or the dead-reckoning grid's own axes.
    const QString xTitle = !figures_.gpsSurvey ? "Grid X (m)" : figures_.projected ? "East (m)" : "Easting (m)";
    const QString yTitle = !figures_.gpsSurvey ? "Grid Y (m)" : figures_.projected ? "North (m)" : "Northing (m)";
    drawLabel(painter, QPointF(area.center().x(), area.bottom() + 16), xTitle, Qt::AlignHCenter | Qt::AlignTop);
    painter.save();
    painter.translate(area.left() - 19, area.center().y());
    painter.rotate(-90);
    drawLabel(painter, QPointF(0, 0), yTitle, Qt::AlignHCenter | Qt::AlignBottom);
    painter.restore();

    // Scale bar: a round length near a fifth of the width, bottom left inside the map.
    const double length = niceStep(w.width() / 5.0 * 2.0, 2);
    const double barPixels = length * frame.unitsPerMetre();
    const QPointF left(area.left() + 10, area.bottom() - 12);
    painter.setPen(QPen(kInk, 1.0));
    painter.fillRect(QRectF(left.x(), left.y() - 3, barPixels / 2, 3), kInk);
    painter.fillRect(QRectF(left.x() + barPixels / 2, left.y() - 3, barPixels / 2, 3), Qt::white);
    painter.drawRect(QRectF(left.x(), left.y() - 3, barPixels, 3));
    drawLabel(painter, left + QPointF(barPixels + 4, -1), labelOf(length, decimalsFor(length)) + " m",
              Qt::AlignLeft | Qt::AlignVCenter);

    // North arrow, top right inside the map; a dead-reckoning grid's up is its Y axis.
    const QPointF tip(area.right() - 16, area.top() + 8);
    QPolygonF arrow;
    arrow << tip << tip + QPointF(6, 18) << tip + QPointF(0, 14) << tip + QPointF(-6, 18);
    painter.setBrush(kInk);
    painter.drawPolygon(arrow);
    painter.setBrush(Qt::NoBrush);
    drawLabel(painter, tip + QPointF(0, 20), figures_.gpsSurvey ? "N" : "Y", Qt::AlignHCenter | Qt::AlignTop);

    // Colour bar or legend under the map, on a layer's map with the key to its hatching.
    const QRectF bar(area.left() + 120, area.bottom() + 32,
                     std::max(60.0, std::min(260.0, area.width() - 130 - (layerMap ? kMaskKeyWidth : 0.0))), 9);
    if (style.colouring == MapColouring::GpsQuality) {
      double x = area.left();
      for (std::size_t c = 0; c < quality::kFixClasses; ++c) {
        const auto fc = static_cast<quality::FixClass>(c);
        painter.fillRect(QRectF(x, bar.top(), 10, 9), fixClassColour(fc));
        const QString name = quality::fixClassName(fc);
        drawLabel(painter, QPointF(x + 13, bar.center().y()), name, Qt::AlignLeft | Qt::AlignVCenter);
        x += 22 + 6.0 * static_cast<double>(name.size());
      }
    } else {
      QString title;
      if (style.colouring == MapColouring::Speed) {
        title = "Speed (m/s)";
      } else if (style.channel < figures_.mapChannels.size()) {
        title = mapChannelNames()[style.channel];
      }
      drawColourBar(painter, bar, scale, title);
      if (layerMap)
        drawMaskKey(painter, QPointF(bar.right() + 16, bar.center().y() - 10), figures_.qualityLimits.fitErrorPercent);
      if (style.colouring == MapColouring::Speed) {
        const double x = bar.left() + scale.position(figures_.speedLimit) * bar.width();
        painter.setPen(QPen(kEvent, 1.2));
        painter.drawLine(QPointF(x, bar.top() - 3), QPointF(x, bar.bottom() + 3));
      }
    }
  }
  painter.restore();
  return frame;
}

const quality::MapPoint* SurveyRenderer::rowNear(const MapFrame& frame, const QPointF& at, double maxDistance) const {
  const QPointF world = frame.toWorld(at);
  const quality::MapPoint* p = figures_.nearestPoint(world.x(), world.y());
  if (p == nullptr) return nullptr;
  const QPointF drawn = frame.toTarget(p->x, p->y);
  return bitmath::hypot(drawn.x() - at.x(), drawn.y() - at.y()) <= maxDistance ? p : nullptr;
}

std::optional<std::size_t> SurveyRenderer::lineOfRow(std::uint64_t row) const {
  const auto& lines = figures_.lines;
  // Finds the first line that starts after the row; the line before it holds the row. With lines
  // starting at 0, 100 and 250, row 120 finds the third and returns index 1. The lines must be in
  // order of firstRow.
  const auto after = std::upper_bound(lines.begin(), lines.end(), row,
                                      [](std::uint64_t r, const quality::LineFigures& l) { return r < l.firstRow; });
  // Nothing is returned for a row ahead of the first line, where there is no line to step back to,
  // or past the survey's last row.
  if (after == lines.begin() || row >= figures_.rows) return std::nullopt;
  return static_cast<std::size_t>(after - lines.begin() - 1);
}

void SurveyRenderer::drawProfile(QPainter& painter, const QRectF& target, std::size_t lineIndex) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  // A trace needs at least two samples. The index is tested first, as the second test reads that
  // line.
  if (lineIndex >= figures_.lines.size() || figures_.lines[lineIndex].profile.size() < 2) {
    drawNoData(painter, target, "No profile");
    painter.restore();
    return;
  }
  const quality::LineFigures& line = figures_.lines[lineIndex];
  // Holds the count from the file to kMaxFrequencies, as it becomes the index into inPhase and
  // quad.
  const auto frequencies = static_cast<std::size_t>(std::clamp(figures_.facts.frequencyCount, 0, kMaxFrequencies));
  // The axis starts at 0, so a last sample at 0 would leave it without length.
  const double x1 = std::max(1e-3, static_cast<double>(line.profile.back().along));
  // In-phase above, quadrature below, one colour per frequency from low to high.
  const double legendWidth = 96;
  // For a target 240 high, half is 102: each plot is 78 high, the second starts 110 below the
  // first, and the rest holds ticks and titles.
  const double half = (target.height() - 36) / 2;
  for (int part = 0; part < 2; ++part) {
    const bool quad = part == 1;
    double lo = kNaN, hi = kNaN;
    for (const quality::ProfileSample& s : line.profile)
      for (std::size_t f = 0; f < frequencies; ++f) {
        const double v = quad ? s.quad[f] : s.inPhase[f];
        // NaN readings do not spoil the range: a NaN start is replaced by the next value, and
        // std::min and std::max keep their first argument when the second is NaN.
        lo = std::isnan(lo) ? v : std::min(lo, v);
        hi = std::isnan(hi) ? v : std::max(hi, v);
      }
    // One range for all frequencies of a part, so their traces can be compared by height.
    const auto [y0, y1] = padded(lo, hi);
    PlotAxes axes{
        QRectF(target.left() + 52, target.top() + 4 + part * (half + 8), target.width() - 60 - legendWidth, half - 24),
        0.0, x1, y0, y1};
    drawAxes(painter, axes, quad ? "Distance along the line (m)" : "", quad ? "Quadrature (ppm)" : "In-phase (ppm)");
    for (std::size_t f = 0; f < frequencies; ++f) {
      QPolygonF trace;
      for (const quality::ProfileSample& s : line.profile)
        trace << QPointF(axes.px(s.along), axes.py(quad ? s.quad[f] : s.inPhase[f]));
      // The factor 0.9 stops short of the palest yellow, which hardly shows on white. Four
      // frequencies get 0, 0.3, 0.6 and 0.9.
      const QColor colour =
          viridis(frequencies > 1 ? static_cast<double>(f) / static_cast<double>(frequencies - 1) * 0.9 : 0.0);
      painter.setPen(QPen(colour, 1.1));
      painter.drawPolyline(trace);
      // The key stands beside the upper plot only, as both parts use the same colours.
      if (quad) continue;
      const QPointF key(axes.area.right() + 10, axes.area.top() + 4 + 12.0 * static_cast<double>(f));
      painter.drawLine(key, key + QPointF(14, 0));
      painter.setPen(kInk);
      drawLabel(painter, key + QPointF(18, 0), labelOf(figures_.frequencyHz(static_cast<int>(f)), 0) + " Hz",
                Qt::AlignLeft | Qt::AlignVCenter);
    }
  }
  painter.restore();
}

void SurveyRenderer::drawSection(QPainter& painter, const QRectF& target, std::size_t lineIndex) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  const bool any = lineIndex < figures_.lines.size() &&
                   std::any_of(figures_.lines[lineIndex].profile.begin(), figures_.lines[lineIndex].profile.end(),
                               [](const quality::ProfileSample& s) { return s.inverted; });
  if (!any) {
    drawNoData(painter, target, "Not inverted");
    painter.restore();
    return;
  }
  const quality::LineFigures& line = figures_.lines[lineIndex];
  const int layers = std::clamp(figures_.facts.model.NumLayers, 1, kMaxLayers);
  // Deep enough for every boundary, and the last layer as deep again as the layers above it.
  double bottom = 0.0;
  for (const quality::ProfileSample& s : line.profile) {
    if (!s.inverted) continue;
    double depth = 0.0;
    for (int l = 0; l + 1 < layers; ++l) depth += s.thickness[static_cast<std::size_t>(l)];
    bottom = std::max(bottom, depth);
  }
  bottom = bottom > 0.0 ? 1.5 * bottom : 5.0;
  const double x1 = std::max(1e-3, static_cast<double>(line.profile.back().along));
  const double fitHeight = 60;
  PlotAxes axes{QRectF(target.left() + 52, target.top() + 4, target.width() - 60, target.height() - fitHeight - 96),
                0.0, x1, 0.0, bottom};
  const ColourScale scale = resistivityScale();
  const double fitLimit = figures_.qualityLimits.fitErrorPercent;
  // The cells go into an image of the section's size, as the map's points do; the cells not to
  // be trusted go into a mask as well, which is hatched over them.
  const QSize pixels(std::max(1, static_cast<int>(std::ceil(axes.area.width() * kImageResolution))),
                     std::max(1, static_cast<int>(std::ceil(axes.area.height() * kImageResolution))));
  QImage cells(pixels, QImage::Format_ARGB32_Premultiplied);
  cells.fill(Qt::white);
  QImage mask(pixels, QImage::Format_ARGB32_Premultiplied);
  mask.fill(Qt::transparent);
  {
    QPainter cell(&cells);
    QPainter masked(&mask);
    for (QPainter* p : {&cell, &masked}) {
      p->scale(kImageResolution, kImageResolution);
      p->translate(-axes.area.topLeft());
    }
    for (std::size_t i = 0; i < line.profile.size(); ++i) {
      const quality::ProfileSample& s = line.profile[i];
      // A fit error that is no number is no better than one above the limit.
      const Trust trust = !s.inverted ? Trust::NotInverted : s.fitError <= fitLimit ? Trust::Good : Trust::PoorFit;
      // Each sample's column reaches halfway to its neighbours.
      const double left = i == 0 ? 0.0 : 0.5 * (line.profile[i - 1].along + s.along);
      const double right = i + 1 == line.profile.size() ? x1 : 0.5 * (s.along + line.profile[i + 1].along);
      const auto fill = [&](double top, double base, const QColor& colour, bool hatched) {
        const double yTop = axes.area.top() + top / bottom * axes.area.height();
        const double yBase = axes.area.top() + base / bottom * axes.area.height();
        const QRectF box(QPointF(axes.px(left), yTop), QPointF(axes.px(right) + 0.5, yBase));
        cell.fillRect(box, colour);
        if (hatched) masked.fillRect(box, Qt::black);
      };
      if (trust == Trust::NotInverted) {
        fill(0.0, bottom, kNotInverted, true);
        continue;
      }
      // Below the depth of investigation the readings say little of the ground: faded there.
      const double doi = std::isfinite(s.doi) ? std::clamp(static_cast<double>(s.doi), 0.0, bottom) : bottom;
      double top = 0.0;
      for (int l = 0; l < layers; ++l) {
        const auto li = static_cast<std::size_t>(l);
        const double base = l + 1 < layers ? std::min(bottom, top + s.thickness[li]) : bottom;
        const double value = s.resistivity[li];
        const bool uncertain = s.resistivitySd[li] > kUncertainLog10Sd;
        if (!std::isfinite(value)) {
          fill(top, base, kNotInverted, true);
        } else if (trust == Trust::PoorFit) {
          fill(top, base, faded(scale.colour(value)), true);
        } else {
          const QColor colour = scale.colour(value);
          if (top < doi) fill(top, std::min(base, doi), colour, uncertain);
          if (base > doi) fill(std::max(top, doi), base, faded(colour), uncertain);
        }
        top = base;
      }
    }
  }
  hatchOnto(cells, mask, kHatchSpacing * kImageResolution, kHatchWidth * kImageResolution);
  painter.drawImage(axes.area, cells);
  drawAxes(painter, axes, "", "Depth (m)", true);
  const QRectF bar(axes.area.left() + 120, axes.area.bottom() + 22,
                   std::max(60.0, std::min(260.0, axes.area.width() - 130 - 2 * kMaskKeyWidth)), 9);
  drawColourBar(painter, bar, scale, "Resistivity (\u03a9\u00b7m)");
  drawMaskKey(painter, QPointF(bar.right() + 16, bar.center().y() - 10), fitLimit);
  drawSectionKey(painter, QPointF(bar.right() + 16 + kMaskKeyWidth, bar.center().y() - 10));

  // The fit error of each inverted sample, underneath.
  double worst = 0.0;
  for (const quality::ProfileSample& s : line.profile)
    if (s.inverted) worst = std::max(worst, static_cast<double>(s.fitError));
  PlotAxes fit{QRectF(axes.area.left(), target.bottom() - fitHeight - 32, axes.area.width(), fitHeight), 0.0, x1, 0.0,
               std::max(worst * 1.1, figures_.qualityLimits.fitErrorPercent * 1.2)};
  drawAxes(painter, fit, "Distance along the line (m)", "Fit error (%)");
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(kEvent, 0.8, Qt::DashLine));
  painter.drawLine(QPointF(fit.area.left(), fit.py(figures_.qualityLimits.fitErrorPercent)),
                   QPointF(fit.area.right(), fit.py(figures_.qualityLimits.fitErrorPercent)));
  QPolygonF trace;
  for (const quality::ProfileSample& s : line.profile)
    if (s.inverted) trace << QPointF(fit.px(s.along), fit.py(s.fitError));
  painter.setPen(QPen(kInk, 1.0));
  painter.drawPolyline(trace);
  painter.restore();
}

void SurveyRenderer::drawHistogram(QPainter& painter, const QRectF& target, const quality::ChannelId& id) const {
  painter.save();
  const quality::ChannelFigures* c = figures_.channel(id);
  if (c == nullptr || c->values.empty()) {
    drawNoData(painter, target, "No values");
    painter.restore();
    return;
  }
  // Leaves half a percent out at each end when choosing the range, so a few stray values do not
  // press the rest into one bar.
  const double lo = c->values.quantile(0.005), hi = c->values.quantile(0.995);
  const auto [x0, x1] = padded(lo, hi);
  constexpr std::size_t kBins = 40;
  const std::vector<std::uint64_t> counts = c->values.histogram(kBins, x0, x1);
  const std::uint64_t most = *std::max_element(counts.begin(), counts.end());
  const double total = static_cast<double>(c->values.sample().size());
  // A tenth of headroom above the tallest bar: 50 of 200 values is 25 percent, so the axis ends at
  // 27.5. The tiny minimum keeps the axis from having no height if every bin is empty.
  PlotAxes axes{QRectF(target.left() + 44, target.top() + 18, target.width() - 52, target.height() - 52), x0, x1, 0.0,
                std::max(1e-9, 100.0 * static_cast<double>(most) / total * 1.1)};
  setFontSize(painter, 8.0);
  painter.setPen(kInk);
  drawLabel(painter, QPointF(target.left() + 44, target.top()), QString::fromStdString(c->name),
            Qt::AlignLeft | Qt::AlignTop);
  const double width = (x1 - x0) / kBins;
  for (std::size_t b = 0; b < kBins; ++b) {
    const double share = 100.0 * static_cast<double>(counts[b]) / total;
    // A bar's right edge is worked out just as the next one's left edge, so bars meet without
    // gaps.
    painter.fillRect(QRectF(QPointF(axes.px(x0 + width * static_cast<double>(b)), axes.py(share)),
                            QPointF(axes.px(x0 + width * static_cast<double>(b + 1)), axes.py(0.0))),
                     viridis(0.35));
  }
  // Drawn last, so the bars do not hide the frame.
  drawAxes(painter, axes, QString::fromStdString(c->unit), "Share (%)");
  painter.restore();
}

}  // namespace pelto::report
