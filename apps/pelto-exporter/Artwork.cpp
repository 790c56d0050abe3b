/*
 * Paints the window's pictures into pixmaps with QPainter, so a QGuiApplication has to exist
 * first. A pattern index is split into corner, line direction and walking mode, and drawPattern()
 * places everything from two helpers that give the start and end of a line. The logo and the icon
 * share one coil mark that scales with the box it is given.
 */
#include "pelto-exporter/Artwork.h"

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>

#include <cmath>

namespace pelto::window {
namespace {

// The live and the greyed pictures run through the same drawing code and differ in these colours.
struct Palette {
  QColor background;
  QColor area;
  QColor line;
  QColor connector;
  QColor start;
  QColor finish;
};

const Palette& colourPalette() {
  // The values are positional and follow the order of Palette's fields.
  static const Palette p{QColor(255, 255, 255), QColor(236, 243, 236), QColor(31, 78, 154),
                         QColor(120, 120, 120), QColor(38, 150, 58),   QColor(196, 48, 43)};
  return p;
}

const Palette& greyPalette() {
  static const Palette p{QColor(240, 240, 240), QColor(226, 226, 226), QColor(160, 160, 160),
                         QColor(190, 190, 190), QColor(150, 150, 150), QColor(170, 170, 170)};
  return p;
}

// Draws a triangle with its point at tip, in the caller's pen and brush. With size 7 the base lies
// 7 behind the tip and is 8.4 wide.
void drawArrowHead(QPainter& painter, QPointF tip, QPointF direction, double size) {
  const double length = std::hypot(direction.x(), direction.y());
  // A zero vector has no direction, and dividing by its length would give unusable coordinates.
  if (length == 0.0) return;
  const QPointF d = direction / length;
  const QPointF n(-d.y(), d.x());
  const QPolygonF head{tip, tip - d * size + n * (size * 0.6), tip - d * size - n * (size * 0.6)};
  painter.drawPolygon(head);
}

// A survey walked line by line from a corner. Lines are numbered in walking order;
// line k runs from start(k) to end(k).
struct Pattern {
  int corner = 0;  // 0 NW, 1 NE, 2 SW, 3 SE
  bool horizontal = true;
  bool bidirectional = true;
};

// Paints from back to front: the area, the moves between lines, the lines, then the start and end
// marks, which so cover the line ends.
void drawPattern(QPainter& painter, const Pattern& pattern, const Palette& colours) {
  const QRectF canvas(0, 0, kPatternSize.width(), kPatternSize.height());
  painter.fillRect(canvas, colours.background);

  const QRectF area(16.5, 14.5, 96.0, 90.0);
  painter.setPen(QPen(colours.connector, 1.0, Qt::DotLine));
  painter.setBrush(colours.area);
  painter.drawRect(area);

  constexpr int kLines = 5;
  const bool north = pattern.corner < 2;
  const bool west = pattern.corner % 2 == 0;
  const double inset = 8.0;

  // Across the lines: where line k lies. Along a line: where it starts and ends.
  auto startOf = [&](int k) {
    const bool forward = pattern.bidirectional ? (k % 2 == 0) : true;
    if (pattern.horizontal) {
      // (90 - 16) / 4 = 18.5, so from a north corner the lines lie at y = 22.5, 41, 59.5, 78 and
      // 96.5.
      const double step = (area.height() - 2 * inset) / (kLines - 1);
      const double y = north ? area.top() + inset + k * step : area.bottom() - inset - k * step;
      const bool fromWest = west == forward;
      return QPointF(fromWest ? area.left() + inset : area.right() - inset, y);
    }
    const double step = (area.width() - 2 * inset) / (kLines - 1);
    const double x = west ? area.left() + inset + k * step : area.right() - inset - k * step;
    const bool fromNorth = north == forward;
    return QPointF(x, fromNorth ? area.top() + inset : area.bottom() - inset);
  };
  auto endOf = [&](int k) {
    const QPointF s = startOf(k);
    // Mirrors the start about the area's middle: 16.5 + 112.5 - 24.5 = 104.5.
    if (pattern.horizontal) return QPointF(area.left() + area.right() - s.x(), s.y());
    return QPointF(s.x(), area.top() + area.bottom() - s.y());
  };

  painter.setRenderHint(QPainter::Antialiasing, true);

  // Moves between lines: a short turn when walking back and forth, a dashed walk back to
  // the same side when every line is walked the same way.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(colours.connector, 1.0, pattern.bidirectional ? Qt::SolidLine : Qt::DashLine));
  for (int k = 0; k + 1 < kLines; ++k) {
    const QPointF from = endOf(k);
    const QPointF to = startOf(k + 1);
    if (pattern.bidirectional) {
      const QPointF mid = (from + to) / 2.0;
      // Points away from the centre, on the side where the line ended. The control point below
      // lies twice as far out because a quadratic curve goes halfway to it, so the turn bulges by
      // 5.
      const QPointF bulge = pattern.horizontal ? QPointF(from.x() < area.center().x() ? -5.0 : 5.0, 0.0)
                                               : QPointF(0.0, from.y() < area.center().y() ? -5.0 : 5.0);
      QPainterPath turn(from);
      turn.quadTo(mid + bulge * 2.0, to);
      painter.drawPath(turn);
    } else {
      painter.drawLine(from, to);
    }
  }

  // The survey lines, each with an arrow in its walking direction.
  painter.setPen(QPen(colours.line, 2.0, Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(colours.line);
  for (int k = 0; k < kLines; ++k) {
    const QPointF s = startOf(k);
    const QPointF e = endOf(k);
    painter.drawLine(s, e);
    drawArrowHead(painter, s + (e - s) * 0.62, e - s, 7.0);
  }

  // Start of the survey, and where it ends.
  painter.setPen(QPen(colours.background, 1.0));
  painter.setBrush(colours.start);
  painter.drawEllipse(startOf(0), 4.5, 4.5);
  painter.setBrush(colours.finish);
  const QPointF last = endOf(kLines - 1);
  painter.drawRect(QRectF(last.x() - 3.5, last.y() - 3.5, 7.0, 7.0));

  // North is up.
  QFont font;
  font.setPixelSize(9);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(colours.connector);
  painter.drawText(QRectF(area.left(), 1.0, area.width(), 12.0), Qt::AlignCenter, QStringLiteral("N"));
}

// Sizes are fractions of the box, with strokes held at 1 or more: in the 16 pixel icon the box is
// 12.8 high and 0.06 of that would be 0.77.
void drawCoilMark(QPainter& painter, const QRectF& box, const QColor& ink) {
  // A transmit and a receive coil on a boom, with the field between them.
  const double r = box.height() * 0.16;
  const double y = box.top() + box.height() * 0.32;
  const QPointF tx(box.left() + box.width() * 0.22, y);
  const QPointF rx(box.right() - box.width() * 0.22, y);
  painter.setPen(QPen(ink, std::max(1.0, box.height() * 0.06), Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  painter.drawLine(tx, rx);
  painter.drawEllipse(tx, r, r);
  painter.drawEllipse(rx, r, r);
  painter.setPen(QPen(ink, std::max(1.0, box.height() * 0.04)));
  for (int i = 1; i <= 3; ++i) {
    const double w = (rx.x() - tx.x()) * (0.45 + 0.18 * i);
    const double h = box.height() * (0.16 + 0.12 * i);
    const QRectF arc(QPointF((tx.x() + rx.x() - w) / 2.0, y - h), QSizeF(w, 2.0 * h));
    // Qt takes sixteenths of a degree, counter-clockwise from three o'clock, so 200 to 340 degrees
    // is the lower part of the ellipse and the field hangs below the boom.
    painter.drawArc(arc, 200 * 16, 140 * 16);
  }
}

}  // namespace

QPixmap walkingPatternPicture(int index) {
  QPixmap pixmap(kPatternSize);
  QPainter painter(&pixmap);
  if (index == kGreyPattern) {
    drawPattern(painter, Pattern{}, greyPalette());
  } else {
    // The corner repeats every 4, the line direction every 8, and from 8 on the walk is
    // unidirectional. Index 13 gives corner 1, vertical and unidirectional, which is "uv-ne.bmp".
    const Pattern pattern{index % 4, (index / 4) % 2 == 0, index / 8 == 0};
    drawPattern(painter, pattern, colourPalette());
  }
  return pixmap;
}

QPixmap logoPicture() {
  QPixmap pixmap(kLogoSize);
  // A new pixmap's content is undefined; cleared, the corners outside the rounded box stay
  // transparent.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing, true);
  QLinearGradient sky(0, 0, 0, kLogoSize.height());
  sky.setColorAt(0.0, QColor(34, 92, 160));
  sky.setColorAt(1.0, QColor(18, 52, 104));
  painter.setPen(Qt::NoPen);
  painter.setBrush(sky);
  painter.drawRoundedRect(QRectF(0.5, 0.5, kLogoSize.width() - 1.0, kLogoSize.height() - 1.0), 6, 6);
  drawCoilMark(painter, QRectF(6, 4, kLogoSize.width() - 12.0, 26), QColor(232, 240, 250));
  QFont font;
  font.setPixelSize(12);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(QColor(255, 255, 255));
  painter.drawText(QRectF(0, 29, kLogoSize.width(), 16), Qt::AlignCenter, QStringLiteral("PELTO2"));
  return pixmap;
}

QIcon applicationIcon() {
  QIcon icon;
  // Drawn anew at each size, so the strokes are fitted to it instead of being scaled.
  for (const int size : {16, 24, 32, 48, 64, 128}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(26, 72, 132));
    const double s = size;
    painter.drawRoundedRect(QRectF(0.5, 0.5, s - 1.0, s - 1.0), s * 0.18, s * 0.18);
    drawCoilMark(painter, QRectF(s * 0.06, s * 0.18, s * 0.88, s * 0.8), QColor(240, 246, 252));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace pelto::window
