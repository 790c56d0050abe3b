// The renderer: the colour map against the published viridis table, the map frame's round
// trip, and pictures painted into an image where each point's pixel shows its row's value.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "report/SurveyRenderer.h"

namespace pelto::report {
namespace {

using quality::ChannelId;
using quality::ChannelKind;
using quality::MapPoint;
using quality::SurveyFigures;

TEST(Viridis, MatchesThePublishedTable) {
  // Entries 0, 64, 128, 192 and 255 of the 256-colour table, in 0..255; the polynomial fit
  // stays within 2 % of the table.
  const struct {
    double t;
    int r, g, b;
  } cases[] = {{0.0, 68, 1, 84},
               {64 / 255.0, 59, 82, 139},
               {128 / 255.0, 33, 145, 140},
               {192 / 255.0, 94, 201, 98},
               {1.0, 253, 231, 37}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    const QColor colour = viridis(c.t);
    EXPECT_NEAR(colour.red(), c.r, 5);
    EXPECT_NEAR(colour.green(), c.g, 5);
    EXPECT_NEAR(colour.blue(), c.b, 5);
  }
  EXPECT_EQ(viridis(-1.0), viridis(0.0));
  EXPECT_EQ(viridis(2.0), viridis(1.0));
  // Luminance rises all the way: the map reads from dark to light.
  double last = -1.0;
  for (int i = 0; i <= 50; ++i) {
    const QColor c = viridis(i / 50.0);
    const double luminance = 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
    EXPECT_GT(luminance, last) << i;
    last = luminance;
  }
}

TEST(ColourScale, LinearAndLogarithmicPositions) {
  const struct {
    ColourScale scale;
    double value;
    double position;
  } cases[] = {
      {{10.0, 20.0, false}, 15.0, 0.5}, {{10.0, 20.0, false}, 5.0, 0.0},   {{10.0, 20.0, false}, 25.0, 1.0},
      {{1.0, 100.0, true}, 10.0, 0.5},  {{1.0, 100.0, true}, 1000.0, 1.0}, {{1.0, 100.0, true}, -3.0, 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.scale.position(c.value), c.position) << c.value;
  EXPECT_TRUE(std::isnan(ColourScale{}.position(std::nan(""))));
}

TEST(ScaleTicks, RoundValuesThatReadApart) {
  const double nan = std::nan("");
  const struct {
    ColourScale scale;
    std::vector<const char*> labels;
  } cases[] = {
      // Logarithmic: decades where the range holds three or more of them.
      {{5.28, 15585.0, true}, {"10", "100", "1000", "10000"}},
      {{1.84, 78712.0, true}, {"10", "100", "1000", "10000"}},
      {{0.001, 100000.0, true}, {"0.01", "1", "100", "10000"}},  // every second decade of nine
      // Fewer decades: 1-2-5 steps, 1-3 steps where those would crowd, units within a decade.
      {{5.28, 287.0, true}, {"10", "20", "50", "100", "200"}},
      {{0.5, 20.0, true}, {"0.5", "1", "2", "5", "10", "20"}},
      {{0.02, 0.3, true}, {"0.02", "0.05", "0.1", "0.2"}},
      {{1.84, 565.0, true}, {"3", "10", "30", "100", "300"}},
      {{3.0, 7.5, true}, {"3", "4", "5", "6", "7"}},
      // A range too narrow for any of those: round steps as on a linear scale.
      {{169.5, 170.5, true}, {"169.6", "169.8", "170.0", "170.2", "170.4"}},
      {{1000.0, 1010.0, true}, {"1000", "1002", "1004", "1006", "1008", "1010"}},
      // Linear: multiples of a 1-2-5 step, as many decimals as the step needs.
      {{169.8, 170.3, false}, {"169.8", "169.9", "170.0", "170.1", "170.2", "170.3"}},
      {{65.5, 323.0, false}, {"100", "200", "300"}},
      {{-371.0, 2.08, false}, {"-300", "-200", "-100", "0"}},
      {{0.0, 3.2, false}, {"0", "1", "2", "3"}},
      {{0.001, 0.0034, false}, {"0.0010", "0.0015", "0.0020", "0.0025", "0.0030"}},
      // A range far narrower than its values, beyond the digits of a label: one tick, at once.
      {{1e18, 1e18 + 256.0, false}, {"1000000000000000000"}},
      // No range: the one value; no values: no ticks.
      {{5.0, 5.0, false}, {"5.00"}},
      {{nan, nan, true}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scale.lo << " to " << c.scale.hi << (c.scale.logarithmic ? " log" : ""));
    const std::vector<Tick> ticks = scaleTicks(c.scale);
    std::vector<std::string> labels;
    for (const Tick& t : ticks) labels.push_back(t.label.toStdString());
    EXPECT_EQ(labels, std::vector<std::string>(c.labels.begin(), c.labels.end()));
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      EXPECT_GE(ticks[i].value, c.scale.lo - 1e-9) << i;
      EXPECT_LE(ticks[i].value, c.scale.hi + 1e-9) << i;
      if (i > 0) {
        EXPECT_GT(ticks[i].value, ticks[i - 1].value) << i;
      }
    }
  }
}

TEST(MapFrame, KeepsTheAspectCentresAndTurnsBack) {
  // 100 m by 10 m into 400 by 400: 4 units a metre, the height grown to 100 m about its centre.
  const MapFrame frame(QRectF(1000, 500, 100, 10), QRectF(20, 30, 400, 400));
  EXPECT_DOUBLE_EQ(frame.unitsPerMetre(), 4.0);
  EXPECT_DOUBLE_EQ(frame.world().height(), 100.0);
  EXPECT_DOUBLE_EQ(frame.world().center().y(), 505.0);
  const QPointF corner = frame.toTarget(1000, frame.world().top());
  EXPECT_DOUBLE_EQ(corner.x(), 20.0);
  EXPECT_DOUBLE_EQ(corner.y(), 430.0);  // south is down
  const QPointF north = frame.toTarget(1000, frame.world().top() + 10);
  EXPECT_DOUBLE_EQ(north.y(), 390.0);
  const QPointF back = frame.toWorld(frame.toTarget(1042.5, 512.25));
  EXPECT_NEAR(back.x(), 1042.5, 1e-9);
  EXPECT_NEAR(back.y(), 512.25, 1e-9);
}

// Two lines of five points 10 m apart, the quadrature rising from 100 to 190 ppm.
SurveyFigures twoLines() {
  SurveyFigures f;
  f.facts.frequencyCount = 1;
  f.mapChannels = {ChannelId{ChannelKind::Quadrature, 0}};
  quality::ChannelFigures quad;
  quad.id = f.mapChannels[0];
  quad.name = "Quadrature";
  quad.unit = "ppm";
  f.mapCell = 0.05;
  for (std::uint64_t i = 0; i < 10; ++i) {
    MapPoint p;
    p.x = 500000.0 + 10.0 * static_cast<double>(i % 5);
    p.y = 6680000.0 + (i < 5 ? 0.0 : 20.0);
    p.row = i;
    p.line = i < 5 ? 1 : 2;
    p.gpsQuality = i == 3 ? 1 : 2;
    p.values[0] = 100.0f + 10.0f * static_cast<float>(i);
    quad.values.add(p.values[0]);
    f.map.push_back(p);
  }
  f.channels.push_back(quad);
  f.extent = std::array<double, 4>{500000.0, 6680000.0, 500040.0, 6680020.0};
  f.rows = 10;
  f.lines.resize(2);
  f.lines[1].firstRow = 5;
  return f;
}

TEST(SurveyRenderer, MapPointsShowTheirValuesWhereTheyAre) {
  const SurveyFigures figures = twoLines();
  const SurveyRenderer renderer(figures);
  const struct {
    const char* name;
    MapStyle style;
    std::function<QColor(const MapPoint&)> expected;
  } cases[] = {
      {"by channel",
       {.colouring = MapColouring::Channel, .pointSize = 6, .decorations = false},
       [&](const MapPoint& p) { return renderer.mapScale(0).colour(p.values[0]); }},
      {"by GPS quality",
       {.colouring = MapColouring::GpsQuality, .pointSize = 6, .decorations = false},
       [](const MapPoint& p) { return fixClassColour(quality::fixClassOf(p.gpsQuality)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QImage image(300, 200, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    const MapFrame frame = renderer.drawMap(painter, QRectF(0, 0, 300, 200), c.style);
    painter.end();
    for (const MapPoint& p : figures.map) {
      const QPoint at = frame.toTarget(p.x, p.y).toPoint();
      const QColor seen = image.pixelColor(at);
      const QColor want = c.expected(p);
      EXPECT_NEAR(seen.red(), want.red(), 2) << p.row;
      EXPECT_NEAR(seen.green(), want.green(), 2) << p.row;
      EXPECT_NEAR(seen.blue(), want.blue(), 2) << p.row;
      // The row under the pointer, and its line.
      const MapPoint* near = renderer.rowNear(frame, frame.toTarget(p.x, p.y) + QPointF(1.5, -1.0), 4.0);
      ASSERT_NE(near, nullptr);
      EXPECT_EQ(near->row, p.row);
      EXPECT_EQ(renderer.lineOfRow(p.row), p.row < 5 ? 0u : 1u);
    }
    // Halfway between the lines nothing is near enough.
    EXPECT_EQ(renderer.rowNear(frame, frame.toTarget(500015.0, 6680010.0), 4.0), nullptr);
  }
  EXPECT_FALSE(renderer.lineOfRow(10).has_value());
}

// Records the text a picture draws, and nothing else.
class TextRecorder final : public QPaintDevice {
public:
  explicit TextRecorder(QSize size) : size_(size) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  const std::vector<QString>& texts() const { return engine_.texts; }

protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth:
        return size_.width();
      case PdmHeight:
        return size_.height();
      case PdmWidthMM:
        return size_.width() * 254 / 960;
      case PdmHeightMM:
        return size_.height() * 254 / 960;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(devicePixelRatioFScale());
      case PdmDepth:
        return 32;
      case PdmNumColors:
        return 0xffffff;
      default:
        return 96;  // dots per inch
    }
  }

private:
  class Engine final : public QPaintEngine {
  public:
    Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override { texts.push_back(item.text()); }
    Type type() const override { return QPaintEngine::User; }
    std::vector<QString> texts;
  };
  QSize size_;
  mutable Engine engine_;
};

// The texts a drawing shows.
template <typename Draw>
std::vector<QString> textsOf(QSize size, Draw draw) {
  TextRecorder recorder(size);
  {
    QPainter painter(&recorder);
    draw(painter);
  }
  return recorder.texts();
}

bool shows(const std::vector<QString>& texts, const char* text) {
  return std::find(texts.begin(), texts.end(), QString::fromUtf8(text)) != texts.end();
}

// The pixels of a region of an image: whether one of them has a colour, and how far apart
// the lightest and the darkest are.
struct Region {
  std::vector<QColor> pixels;
  Region(const QImage& image, const QRect& rect) {
    for (int y = rect.top(); y <= rect.bottom(); ++y)
      for (int x = rect.left(); x <= rect.right(); ++x) pixels.push_back(image.pixelColor(x, y));
  }
  bool any(const QColor& c) const {
    return std::any_of(pixels.begin(), pixels.end(), [&](const QColor& p) {
      return std::abs(p.red() - c.red()) <= 2 && std::abs(p.green() - c.green()) <= 2 &&
             std::abs(p.blue() - c.blue()) <= 2;
    });
  }
  bool all(const QColor& c) const {
    return std::all_of(pixels.begin(), pixels.end(), [&](const QColor& p) {
      return std::abs(p.red() - c.red()) <= 2 && std::abs(p.green() - c.green()) <= 2 &&
             std::abs(p.blue() - c.blue()) <= 2;
    });
  }
  double contrast() const {
    double lo = 1.0, hi = 0.0;
    for (const QColor& p : pixels) {
      const double l = 0.2126 * p.redF() + 0.7152 * p.greenF() + 0.0722 * p.blueF();
      lo = std::min(lo, l);
      hi = std::max(hi, l);
    }
    return hi - lo;
  }
};

// One inverted line of two layers: samples 10 m apart, fitted well, fitted badly (40 % against
// the limit of 10 %) and not inverted.
SurveyFigures sectionLine() {
  SurveyFigures f;
  f.facts.inversion = true;
  f.facts.model.NumLayers = 2;
  for (int l = 0; l < 2; ++l) {
    quality::ChannelFigures c;
    c.id = {ChannelKind::Resistivity, l};
    for (const double v : {10.0, 30.0, 100.0, 300.0}) c.values.add(v);
    f.channels.push_back(c);
  }
  f.lines.resize(1);
  const struct {
    bool inverted;
    float fit;
  } samples[] = {{true, 1.0f}, {true, 2.0f}, {true, 40.0f}, {false, 0.0f}};
  for (std::size_t i = 0; i < std::size(samples); ++i) {
    quality::ProfileSample s;
    s.along = 10.0f * static_cast<float>(i);
    s.row = i;
    s.inverted = samples[i].inverted;
    if (s.inverted) {
      s.resistivity[0] = 100.0f;
      s.resistivity[1] = 10.0f;
      s.thickness[0] = 2.0f;
      s.fitError = samples[i].fit;
    }
    f.lines[0].profile.push_back(s);
  }
  f.rows = 4;
  return f;
}

// In a section, a sample fitted worse than the limit is faded and hatched, one not inverted
// hatched where it used to be left blank, a good one drawn at full strength; the key says so.
TEST(SurveyRenderer, SectionsHatchPoorFitsAndSamplesNotInverted) {
  const SurveyFigures figures = sectionLine();
  const SurveyRenderer renderer(figures);
  QImage image(600, 400, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  renderer.drawSection(painter, QRectF(0, 0, 600, 400), 0);
  painter.end();
  // The top layer of each sample's column, well inside it: columns reach halfway to the
  // neighbours along 30 m from x 52 to 592, the layer the upper two thirds of y 4 to 248.
  const auto column = [&](double along) {
    const int x = static_cast<int>(52 + along / 30.0 * 540);
    return Region(image, QRect(x - 20, 30, 40, 100));
  };
  const QColor full = renderer.resistivityScale().colour(100.0);
  const Region good = column(10.0), poor = column(20.0), notInverted = column(27.5);
  EXPECT_TRUE(good.all(full));
  EXPECT_FALSE(poor.any(full));
  EXPECT_GT(poor.contrast(), 0.3);
  EXPECT_FALSE(notInverted.all(Qt::white));
  EXPECT_GT(notInverted.contrast(), 0.3);

  const std::vector<QString> texts =
      textsOf(QSize(600, 400), [&](QPainter& p) { renderer.drawSection(p, QRectF(0, 0, 600, 400), 0); });
  EXPECT_TRUE(shows(texts, "Fit error above 10 %"));
  EXPECT_TRUE(shows(texts, "Not inverted"));
}

// A well-fitted sample is faded below its depth of investigation, and a layer the readings do
// not resolve (its log10 resistivity uncertain by more than 0.3) is hatched; the key says so.
TEST(SurveyRenderer, SectionsFadeBelowTheDepthOfInvestigationAndHatchUnresolvedLayers) {
  SurveyFigures figures = sectionLine();
  figures.lines[0].profile[1].doi = 1.0f;               // of 3 m drawn: y 4 to 248
  figures.lines[0].profile[0].resistivitySd[0] = 0.5f;  // the top layer, 0 to 2 m
  figures.lines[0].profile[1].resistivitySd[0] = 0.1f;
  const SurveyRenderer renderer(figures);
  QImage image(600, 400, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  renderer.drawSection(painter, QRectF(0, 0, 600, 400), 0);
  painter.end();
  const auto at = [&](double along, int top, int bottom) {
    const int x = static_cast<int>(52 + along / 30.0 * 540);
    return Region(image, QRect(x - 15, top, 30, bottom - top));
  };
  const QColor full = renderer.resistivityScale().colour(100.0);
  const Region aboveDoi = at(10.0, 15, 75), belowDoi = at(10.0, 100, 155), unresolved = at(2.5, 30, 130);
  EXPECT_TRUE(aboveDoi.all(full));
  EXPECT_FALSE(belowDoi.any(full));
  EXPECT_LT(belowDoi.contrast(), 0.05);  // faded, not hatched
  EXPECT_GT(unresolved.contrast(), 0.3);
  EXPECT_TRUE(unresolved.any(full));  // hatched over its own colour, not faded

  const std::vector<QString> texts =
      textsOf(QSize(600, 400), [&](QPainter& p) { renderer.drawSection(p, QRectF(0, 0, 600, 400), 0); });
  EXPECT_TRUE(shows(texts, "Below the depth of investigation"));
  EXPECT_TRUE(shows(texts, "Resistivity uncertain beyond a factor of 2"));
}

// On a map of the top layer's resistivity the rows flagged for their fit and the rows without
// an inversion are hatched, and the key says so; a map of readings shows every row as it is.
TEST(SurveyRenderer, LayerMapsHatchPoorFitsAndRowsNotInverted) {
  SurveyFigures figures = twoLines();
  const ChannelId resistivity{ChannelKind::Resistivity, 0};
  quality::ChannelFigures layer;
  layer.id = resistivity;
  layer.name = "Resistivity layer 1";
  for (MapPoint& p : figures.map) {
    p.values[1] = p.values[0];
    layer.values.add(p.values[1]);
  }
  figures.channels.push_back(layer);
  figures.mapChannels.push_back(resistivity);
  figures.map[3].flags |= quality::kPoorFit;
  figures.map[7].values[1] = std::nanf("");
  const SurveyRenderer renderer(figures);

  for (const std::size_t channel : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(channel == 0 ? "quadrature" : "resistivity");
    const bool layerMap = figures.mapChannels[channel] == resistivity;
    const MapStyle style{.colouring = MapColouring::Channel, .channel = channel, .pointSize = 8, .decorations = false};
    QImage image(300, 200, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    const MapFrame frame = renderer.drawMap(painter, QRectF(0, 0, 300, 200), style);
    painter.end();
    for (const MapPoint& p : figures.map) {
      const QPoint at = frame.toTarget(p.x, p.y).toPoint();
      const Region cell(image, QRect(at - QPoint(3, 3), QSize(7, 7)));
      const bool masked = layerMap && (p.row == 3 || p.row == 7);
      const QColor full = renderer.mapScale(channel).colour(p.values[channel]);
      if (masked) {
        EXPECT_FALSE(cell.any(full)) << p.row;
        EXPECT_GT(cell.contrast(), 0.3) << p.row;
      } else {
        EXPECT_TRUE(cell.all(full)) << p.row;
      }
    }
    const std::vector<QString> texts = textsOf(QSize(540, 480), [&](QPainter& p) {
      renderer.drawMap(p, QRectF(0, 0, 540, 480), {.colouring = MapColouring::Channel, .channel = channel});
    });
    EXPECT_EQ(shows(texts, "Fit error above 10 %"), layerMap);
    EXPECT_EQ(shows(texts, "Not inverted"), layerMap);
  }
}

// A map's axes are titled in the survey's own metres.
TEST(SurveyRenderer, MapAxesNameTheSurveysMetres) {
  const struct {
    const char* name;
    bool gpsSurvey;
    bool projected;
    const char* x;
    const char* y;
  } cases[] = {
      {"UTM", true, false, "Easting (m)", "Northing (m)"},
      {"latitude and longitude", true, true, "East (m)", "North (m)"},
      {"dead reckoning", false, false, "Grid X (m)", "Grid Y (m)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SurveyFigures figures = twoLines();
    figures.gpsSurvey = c.gpsSurvey;
    figures.projected = c.projected;
    const SurveyRenderer renderer(figures);
    for (const MapColouring colouring : {MapColouring::Channel, MapColouring::Speed}) {
      const std::vector<QString> texts = textsOf(
          QSize(540, 480), [&](QPainter& p) { renderer.drawMap(p, QRectF(0, 0, 540, 480), {.colouring = colouring}); });
      EXPECT_TRUE(shows(texts, c.x));
      EXPECT_TRUE(shows(texts, c.y));
    }
  }
}

// Drop-outs are marked where fixes placed the rows; a dead-reckoning grid marks none, whatever
// fixes the recording logged.
TEST(SurveyRenderer, DropOutsAreMarkedOnGpsSurveysOnly) {
  for (const bool gps : {true, false}) {
    SCOPED_TRACE(gps ? "GPS" : "dead reckoning");
    SurveyFigures figures = twoLines();
    figures.gpsSurvey = gps;
    quality::Stretch dropOut;
    dropOut.start = {.placed = true, .x = 500020.0, .y = 6680010.0};
    dropOut.seconds = 5.0;
    figures.dropOuts.push_back(dropOut);
    const SurveyRenderer renderer(figures);
    QImage image(300, 200, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    const MapFrame frame = renderer.drawMap(painter, QRectF(0, 0, 300, 200), {.decorations = false});
    painter.end();
    const QPoint at = frame.toTarget(dropOut.start.x, dropOut.start.y).toPoint();
    const Region ring(image, QRect(at - QPoint(8, 8), QSize(17, 17)));
    const bool red = std::any_of(ring.pixels.begin(), ring.pixels.end(),
                                 [](const QColor& p) { return p.red() > 180 && p.green() < 90 && p.blue() < 90; });
    EXPECT_EQ(red, gps);
  }
}

}  // namespace
}  // namespace pelto::report

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Fonts need a QGuiApplication; no test needs a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
