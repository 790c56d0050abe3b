#include "report/SurveyReport.h"

#include <QBuffer>
#include <QPainter>
#include <QSvgGenerator>
#include <algorithm>
#include <cmath>
#include <string>

#include "records/InstrumentTime.h"
#include "report/NumberLabel.h"
#include "report/SurveyRenderer.h"
#include "text/NumberText.h"

namespace pelto::report {

namespace {

using quality::ChannelFigures;
using quality::ChannelKind;
using quality::LineFigures;
using quality::Stretch;
using quality::SurveyFigures;

constexpr const char* kStyle =
    "body{font-family:'DejaVu Sans',Arial,Helvetica,sans-serif;color:#282828;margin:24px auto;max-width:1100px;"
    "padding:0 16px;font-size:14px;line-height:1.4}"
    "h1{font-size:22px;margin:0 0 4px}h2{font-size:18px;border-bottom:1px solid #ccc;padding-bottom:2px;"
    "margin-top:28px}h3{font-size:15px;margin:14px 0 4px}"
    "table{border-collapse:collapse;margin:6px 0 12px}td,th{border:1px solid #ddd;padding:3px 8px;"
    "text-align:left;vertical-align:top}th{background:#f3f3f3}td.n{text-align:right;font-variant-numeric:"
    "tabular-nums}"
    ".grid{display:flex;flex-wrap:wrap;gap:12px}.grid figure{flex:1 1 480px;max-width:calc(50% - 6px);margin:0}"
    "figure{margin:8px 0 16px}figure svg{width:100%;height:auto;display:block}figcaption{font-size:13px;"
    "color:#555}.note{color:#555;font-size:13px}.warn{color:#b01c1e}";

// Text for HTML: the five characters that could end an element or an attribute, escaped.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string number(double value, int decimals) {
  return std::isfinite(value) ? numberLabel(value, decimals) : std::string("\u2013");
}
std::string whole(std::uint64_t value) { return std::to_string(value); }
std::string percent(double share) { return number(100.0 * share, 1) + " %"; }
std::string share(std::uint64_t part, std::uint64_t all) {
  return all > 0 ? percent(static_cast<double>(part) / static_cast<double>(all)) : std::string("\u2013");
}

// Instrument time of day, hh:mm:ss.s.
std::string timeOfDay(std::uint32_t ticks) {
  const std::uint32_t tenths = ticks / (kTicksPerSecond / 10);
  text::LineBuffer line;
  line.format("{0:00}:{1:00}:{2:00}.{3}", tenths / 36000 % 24, tenths / 600 % 60, tenths / 10 % 60, tenths % 10);
  return std::string(line.view());
}

std::string placeText(const quality::Place& p) {
  std::string text = timeOfDay(p.mdTime) + ", line " + whole(p.line);
  if (p.placed) text += ", at " + number(p.x, 1) + " / " + number(p.y, 1) + " m";
  return text;
}

// An SVG picture of the given size drawn by draw, without the XML prologue, to go inline.
std::string svgOf(int width, int height, const QString& title, const std::function<void(QPainter&)>& draw) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QSvgGenerator svg;
  svg.setOutputDevice(&buffer);
  svg.setSize(QSize(width, height));
  svg.setViewBox(QRect(0, 0, width, height));
  svg.setTitle(title);
  {
    QPainter painter(&svg);
    QFont font("DejaVu Sans");
    font.setPointSizeF(8.0);
    painter.setFont(font);
    draw(painter);
  }
  const QByteArray bytes = buffer.data();
  const qsizetype start = bytes.indexOf("<svg");
  return start < 0 ? std::string()
                   : std::string(bytes.constData() + start, static_cast<std::size_t>(bytes.size() - start));
}

class Page {
public:
  Page(const SurveyFigures& figures, const std::function<void(std::string_view)>& out)
      : f_(figures), renderer_(figures), out_(out) {}

  void write() {
    out_(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Survey report: ");
    out_(escaped(f_.facts.recordingName));
    out_("</title>\n<style>");
    out_(kStyle);
    out_("</style>\n</head>\n<body>\n");
    facts();
    quality();
    channels();
    lines();
    maps();
    profiles();
    sections();
    histograms();
    out_("<footer class=\"note\">Written by pelto-export " PELTO_VERSION "</footer>\n</body>\n</html>\n");
  }

private:
  void row(std::string_view name, const std::string& value) {
    out_("<tr><th>");
    out_(name);
    out_("</th><td>");
    out_(value);
    out_("</td></tr>\n");
  }
  void cells(const std::vector<std::string>& values, bool header = false) {
    out_("<tr>");
    for (const std::string& v : values) {
      out_(header ? "<th>" : "<td class=\"n\">");
      out_(v);
      out_(header ? "</th>" : "</td>");
    }
    out_("</tr>\n");
  }
  void figure(const std::string& id, std::string svg, const std::string& caption) {
    // Every picture names its gradients alike; within one page each name must be its own.
    for (const std::string_view mark : {"id=\"", "url(#", "href=\"#"}) {
      const std::string scoped = std::string(mark) + id + "-";
      for (std::size_t at = 0; (at = svg.find(mark, at)) != std::string::npos; at += scoped.size())
        svg.replace(at, mark.size(), scoped);
    }
    out_("<figure id=\"" + id + "\">");
    out_(svg);
    out_("<figcaption>" + escaped(caption) + "</figcaption></figure>\n");
  }

  void facts() {
    const RunFacts& r = f_.facts;
    out_("<header id=\"facts\">\n<h1>Survey report: " + escaped(r.recordingName) + "</h1>\n");
    out_("<p class=\"note\">" + escaped(r.statistics) + "</p>\n<table>\n");
    if (r.consoleInfo) row("Instrument", escaped(r.deviceName + ", serial " + r.serial + ", firmware " + r.firmware));
    std::string frequencies;
    for (int i = 0; i < r.frequencyCount && i < kMaxFrequencies; ++i)
      frequencies += (i > 0 ? ", " : "") + number(f_.frequencyHz(i), 0);
    row("Frequencies (Hz)", frequencies.empty() ? "none" : frequencies);
    if (r.frequencyTableChanged) row("Frequency table", "<span class=\"warn\">changed during the recording</span>");
    row("Samples counted", whole(r.samplesCounted));
    if (f_.aborted)
      row("Export", "<span class=\"warn\">aborted</span> after " + whole(f_.samplesReached) + " of " +
                        whole(r.samplesCounted) + " samples");
    std::string survey = !r.gpsSurvey  ? "dead reckoning"
                         : r.exportAll ? "GPS, every sample"
                                       : "GPS, placed samples only";
    if (r.gpsSurvey) survey += r.latLong ? "; latitude and longitude" : "; UTM easting and northing";
    if (r.gpsSurvey && r.utmZoneSet)
      survey += "; UTM zone " + whole(static_cast<std::uint64_t>(r.utmZone)) + r.utmHemisphere;
    row("Survey", escaped(survey));
    if (!r.gpsSurvey)
      row("Grid", "lines " + number(r.grid.LineLength, 2) + " m long, " + number(r.grid.LineSpacing, 2) + " m apart, " +
                      (r.grid.Horizontal != 0 ? "along X" : "along Y") + ", " +
                      (r.grid.Bidirectional != 0 ? "bidirectional" : "unidirectional") + ", from " +
                      number(r.grid.XStart, 2) + " / " + number(r.grid.YStart, 2) + " m");
    const char* method =
        r.conductivityMethod == TacMethod::HalfSpace
            ? ", each the uniform half-space that gives its in-phase and quadrature (half-space method)"
            : ", by the instrument's response tables and height factor (instrument method)";
    row("Conductivity", r.conductivity ? "apparent conductivity and susceptibility for " +
                                             whole(static_cast<std::uint64_t>(std::max(r.tacFrequencies, 0))) +
                                             " frequencies" + method
                                       : "off");
    if (r.inversion) {
      std::string model = whole(static_cast<std::uint64_t>(std::clamp(r.model.NumLayers, 1, kMaxLayers))) +
                          " layers, " + (r.model.HorizontalCoil != 0 ? "horizontal" : "vertical") + " coils " +
                          number(r.model.CoilSep, 2) + " m apart, " + number(r.model.CoilHeight, 2) + " m high" +
                          (r.model.FitSusceptibility == kMagneticAlways ? ", top layer's susceptibility fitted"
                           : r.model.FitSusceptibility == kMagneticAuto
                               ? ", top layer's susceptibility fitted where the readings show a magnetic ground"
                               : "");
      row("Inversion", model);
    } else {
      row("Inversion", "off");
    }
    row("Geology filter", r.geologyFilter ? whole(static_cast<std::uint64_t>(std::max(r.geologyFilterSeconds, 0))) +
                                                " s running median removed"
                                          : "off");
    if (!r.corrections.empty()) row("Drift correction", escaped(r.corrections));
    if (r.suppressReadings) row("Readings", "left out of the sample file");
    out_("</table>\n</header>\n");
  }

  void stretches(const char* title, const std::vector<Stretch>& list, std::uint64_t count) {
    if (count == 0) return;
    out_(std::string("<h3>") + title + " (" + whole(count) + ")</h3>\n<table>\n");
    cells({"From", "Seconds"}, true);
    for (const Stretch& s : list) cells({placeText(s.start), number(s.seconds, 1)});
    out_("</table>\n");
    if (count > list.size()) out_("<p class=\"note\">The first " + whole(list.size()) + " are listed.</p>\n");
  }

  // What the lines' crossings differed by before the drift correction and after it.
  void crossovers(const CrossoverFigures& x) {
    if (x.ties == 0) return;
    out_("<h3>Crossover differences (" + whole(x.ties) + ")</h3>\n<table>\n");
    cells({"Channel", "RMS before (ppm)", "RMS after (ppm)"}, true);
    const int frequencies = x.channels / 2;
    for (int c = 0; c < x.channels; ++c) {
      const int f = c < frequencies ? c : c - frequencies;
      const auto k = static_cast<std::size_t>(c);
      cells({std::string(c < frequencies ? "In-phase " : "Quadrature ") + number(f_.frequencyHz(f), 0) + " Hz",
             number(x.before[k], 3), number(x.after[k], 3)});
    }
    out_("</table>\n");
  }

  void quality() {
    out_("<section id=\"quality\">\n<h2>Quality</h2>\n<table>\n");
    row("Rows written",
        whole(f_.rows) + " (" + whole(f_.placedRows) + " placed, " + whole(f_.flaggedRows) + " flagged)");
    if (f_.firstTime)
      row("Time", timeOfDay(*f_.firstTime) + " to " + timeOfDay(f_.lastTime) + ", " +
                      number(f_.durationSeconds() / 60.0, 1) + " min");
    row("Sample rate", number(f_.sampleRate(), 2) + " per second");
    row("Distance walked", number(f_.distance, 1) + " m on " + whole(f_.lines.size()) + " lines");
    if (f_.gpsSurvey)
      row("Line spacing", f_.lineSpacing ? number(*f_.lineSpacing, 2) +
                                               " m, the median distance between neighbouring lines' tracks (" +
                                               whole(f_.lineSpacingPairs) + " pairs)"
                                         : std::string("not measured: no two neighbouring lines"));
    const RunFacts& facts = f_.facts;
    if (f_.gpsSurvey && (facts.antenna.placesByTime() || facts.latency.sought)) {
      const LatencyFinding& l = facts.latency;
      row("GPS antenna", "the sensor " + number(facts.antenna.along, 2) + " m ahead of the antenna and " +
                             number(facts.antenna.across, 2) + " m to its right; positions placed with a latency of " +
                             number(facts.antenna.latency, 3) + " s (" + (l.used ? "estimated" : "given") + ")");
      if (l.sought)
        row("GPS latency estimate",
            l.estimated
                ? number(l.latency, 3) + " s" +
                      (std::isfinite(l.uncertainty) ? " \u00b1 " + number(l.uncertainty, 3) + " s" : std::string()) +
                      " from " + whole(l.pairs) + " pairs of neighbouring lines walked both ways, the offset as given"
                : std::string("not estimated: no pairs of neighbouring lines walked both ways"));
    }
    row("Covered area",
        number(f_.coveredArea(), 0) + " m\u00b2 (cells of " + number(f_.coverCell, 2) + " m holding a sample)");
    row("Speed", "median " + number(f_.speed.median(), 2) + " m/s, 95th percentile " +
                     number(f_.speed.quantile(0.95), 2) + " m/s, limit " + number(f_.speedLimit, 2) +
                     " m/s: " + whole(f_.fastRows) + " rows in " + whole(f_.fastStretchCount) + " stretches above it");
    // A dead-reckoning survey's rows are placed on its grid: what fixes it logged place nothing.
    if (f_.gpsSurvey) {
      row("HDOP", "median " + number(f_.hdop.median(), 2) + ", 95th percentile " + number(f_.hdop.quantile(0.95), 2));
      row("Satellites", "median " + number(f_.satellites.median(), 0) + ", fewest " + number(f_.satellites.min(), 0));
      row("GPS drop-outs", whole(f_.dropOutCount) + " longer than " + number(f_.limits.dropOutSeconds, 0) + " s; " +
                               whole(f_.fixes[quality::kFixNone]) + " fixes of quality 0");
    }
    row("Time gaps",
        whole(f_.timeGapCount) + " within a line longer than " + number(f_.limits.timeGapSeconds, 0) + " s");
    row("Damaged stretches", whole(f_.damageCount) + ", " + whole(f_.damagedBytes) + " unusable bytes");
    if (f_.facts.inversion) {
      const ChannelFigures* fit = f_.channel({ChannelKind::FitError, 0});
      row("Inversion",
          whole(f_.invertedRows) + " rows inverted, " + share(f_.notInverted(), f_.rows) +
              " not inverted; fit error median " + (fit != nullptr ? number(fit->values.median(), 2) : "\u2013") +
              " %, 95th percentile " + (fit != nullptr ? number(fit->values.quantile(0.95), 2) : "\u2013") + " %; " +
              whole(f_.poorFitRows) + " rows above " + number(f_.qualityLimits.fitErrorPercent, 0) + " %; " +
              share(f_.withinNoiseRows, f_.invertedRows) + " within the noise (\u03c7\u00b2/N \u2264 1 against " +
              number(f_.facts.model.NoisePercent, 1) + " % and " + number(f_.facts.model.NoiseFloorPpm, 1) + " ppm)" +
              (f_.refusedRows > 0 ? "; " + whole(f_.refusedRows) + " rows without a model from the inversion library"
                                  : std::string()));
    }
    out_("</table>\n");
    crossovers(facts.crossovers);

    std::uint64_t fixes = 0, rows = 0;
    for (std::size_t c = 0; c < quality::kFixClasses; ++c) {
      fixes += f_.fixes[c];
      rows += f_.rowFixes[c];
    }
    if (f_.gpsSurvey) {
      out_("<h3>GPS quality</h3>\n<table>\n");
      cells({"Quality", "Fixes", "Share of fixes", "Rows placed", "Share of rows"}, true);
      for (std::size_t c = 0; c < quality::kFixClasses; ++c) {
        const auto fc = static_cast<quality::FixClass>(c);
        if (fc == quality::kFixOther && f_.fixes[c] == 0 && f_.rowFixes[c] == 0) continue;
        cells({quality::fixClassName(fc), whole(f_.fixes[c]), share(f_.fixes[c], fixes), whole(f_.rowFixes[c]),
               share(f_.rowFixes[c], rows)});
      }
      out_("</table>\n");
    }
    if (f_.gpsSurvey) stretches("GPS drop-outs", f_.dropOuts, f_.dropOutCount);
    stretches("Time gaps", f_.timeGaps, f_.timeGapCount);
    stretches("Walked too fast", f_.fastStretches, f_.fastStretchCount);
    if (f_.damageCount > 0) {
      out_("<h3>Damaged stretches (" + whole(f_.damageCount) + ")</h3>\n<table>\n");
      cells({"Offset", "Bytes", "Before the row of"}, true);
      for (std::size_t i = 0; i < f_.damage.size(); ++i)
        cells({whole(f_.damage[i].offset), whole(f_.damage[i].length),
               i < f_.damagePlaces.size() ? placeText(f_.damagePlaces[i]) : std::string()});
      out_("</table>\n");
    }
    out_("</section>\n");
  }

  void channels() {
    out_("<section id=\"channels\">\n<h2>Channels</h2>\n<table>\n");
    cells({"Channel", "Unit", "Minimum", "Median", "Maximum", "Spikes"}, true);
    for (const ChannelFigures& c : f_.channels) {
      const bool readings = c.id.kind == ChannelKind::InPhase || c.id.kind == ChannelKind::Quadrature;
      cells({escaped(c.name), escaped(c.unit), number(c.values.min(), 3), number(c.values.median(), 3),
             number(c.values.max(), 3), readings ? whole(c.spikes) : std::string("\u2013")});
    }
    out_("</table>\n</section>\n");
  }

  void lines() {
    out_("<section id=\"lines\">\n<h2>Lines</h2>\n<table>\n");
    // Columns 7, 8 (RTK, DGPS) and 12 (across drop-outs) are the fixes': none in a dead-reckoning survey.
    const auto columns = [&](std::vector<std::string> values) {
      if (!f_.gpsSurvey)
        for (const std::ptrdiff_t gps : {12, 8, 7}) values.erase(values.begin() + gps);
      return values;
    };
    cells(columns({"Line", "Rows", "Placed", "Length (m)", "Seconds", "Mean speed (m/s)", "Top speed (m/s)", "RTK",
                   "DGPS", "Flagged", "Spikes", "Too fast", "Across drop-outs", "After damage"}),
          true);
    std::size_t shown = 0;
    for (const LineFigures& l : f_.lines) {
      if (shown++ == kReportLineRows) break;
      const quality::LineSummary& s = l.summary;
      cells(columns({whole(s.line), whole(s.samples), whole(s.placed), number(s.length, 1),
                     number(s.durationSeconds(), 1), s.meanSpeed ? number(*s.meanSpeed, 2) : "\u2013",
                     s.maxSpeed ? number(*s.maxSpeed, 2) : "\u2013", percent(s.rtkShare), percent(s.dgpsShare),
                     whole(s.flagged), whole(l.spikes), whole(l.fast), whole(l.gpsGapped), whole(l.damaged)}));
    }
    out_("</table>\n");
    if (f_.lines.size() > kReportLineRows)
      out_("<p class=\"note\">The first " + whole(kReportLineRows) + " of " + whole(f_.lines.size()) +
           " lines are listed.</p>\n");
    out_("</section>\n");
  }

  void maps() {
    out_("<section id=\"maps\">\n<h2>Maps</h2>\n");
    const std::string where = !f_.gpsSurvey  ? "Grid metres"
                              : f_.projected ? "Metres east and north of the first position"
                                             : "UTM metres";
    out_("<p class=\"note\">" + where +
         (f_.gpsSurvey ? ". Large red rings: GPS drop-outs; small ones (GPS quality map): fixes of quality 0; crosses: "
                       : ". Crosses: ") +
         "damaged stretches; squares: time gaps.</p>\n<div class=\"grid\">\n");
    const std::vector<QString> names = renderer_.mapChannelNames();
    const std::string untrusted =
        "hatched: fit error above " + number(f_.qualityLimits.fitErrorPercent, 0) + " % (faded) or not inverted (grey)";
    const auto map = [&](const std::string& id, const MapStyle& style, const std::string& caption) {
      figure(id,
             svgOf(540, 480, style.title, [&](QPainter& p) { renderer_.drawMap(p, QRectF(0, 0, 540, 480), style); }),
             caption);
    };
    for (std::size_t c = 0; c < names.size(); ++c) {
      const quality::ChannelId& id = f_.mapChannels[c];
      MapStyle style{.colouring = MapColouring::Channel, .channel = c, .title = names[c]};
      map("map-channel-" + whole(c), style,
          names[c].toStdString() + (id.kind == ChannelKind::Resistivity ? ", log scale; " + untrusted : ""));
    }
    if (f_.gpsSurvey)
      map("map-gps-quality", {.colouring = MapColouring::GpsQuality, .title = "GPS quality"},
          "The fix quality that placed each row");
    map("map-speed", {.colouring = MapColouring::Speed, .title = "Walking speed"},
        "Speed over the last second; the red mark on the scale is the limit of " + number(f_.speedLimit, 2) + " m/s");
    out_("</div>\n</section>\n");
  }

  // The lines drawn: every one with a profile, evenly picked when there are more than kReportLines.
  std::vector<std::size_t> drawnLines() const {
    std::vector<std::size_t> with;
    for (std::size_t i = 0; i < f_.lines.size(); ++i)
      if (f_.lines[i].profile.size() >= 2) with.push_back(i);
    if (with.size() <= kReportLines) return with;
    std::vector<std::size_t> picked;
    for (std::size_t k = 0; k < kReportLines; ++k) picked.push_back(with[k * (with.size() - 1) / (kReportLines - 1)]);
    return picked;
  }

  void lineNote(std::size_t drawn) {
    if (drawn < f_.lines.size())
      out_("<p class=\"note\">" + whole(drawn) + " of " + whole(f_.lines.size()) + " lines are drawn.</p>\n");
  }

  void profiles() {
    out_("<section id=\"profiles\">\n<h2>Profiles</h2>\n");
    const std::vector<std::size_t> drawn = drawnLines();
    lineNote(drawn.size());
    for (const std::size_t i : drawn) {
      const std::string name = "Line " + whole(f_.lines[i].summary.line);
      figure("profile-line-" + whole(i + 1),
             svgOf(1000, 360, QString::fromStdString(name),
                   [&](QPainter& p) { renderer_.drawProfile(p, QRectF(0, 0, 1000, 360), i); }),
             name + ": in-phase and quadrature of every frequency along the line");
    }
    out_("</section>\n");
  }

  void sections() {
    if (!f_.facts.inversion) return;
    out_("<section id=\"sections\">\n<h2>Resistivity sections</h2>\n");
    const std::vector<std::size_t> drawn = drawnLines();
    lineNote(drawn.size());
    for (const std::size_t i : drawn) {
      const std::string name = "Line " + whole(f_.lines[i].summary.line);
      figure("section-line-" + whole(i + 1),
             svgOf(1000, 380, QString::fromStdString(name),
                   [&](QPainter& p) { renderer_.drawSection(p, QRectF(0, 0, 1000, 380), i); }),
             name + ": layers by resistivity (log scale) against depth, the fit error underneath (limit " +
                 number(f_.qualityLimits.fitErrorPercent, 0) +
                 " %); hatched: fitted worse than the limit (faded) or not inverted (grey)");
    }
    out_("</section>\n");
  }

  void histograms() {
    out_("<section id=\"histograms\">\n<h2>Histograms</h2>\n<div class=\"grid\">\n");
    // The map's channels, then conductivity, the fit error and every layer's resistivity.
    std::vector<quality::ChannelId> shown = f_.mapChannels;
    for (const ChannelFigures& c : f_.channels) {
      const bool main = c.id.kind == ChannelKind::FitError || c.id.kind == ChannelKind::Resistivity ||
                        (c.id.kind == ChannelKind::Conductivity && c.id.index == 0);
      if (main && std::find(shown.begin(), shown.end(), c.id) == shown.end()) shown.push_back(c.id);
    }
    for (std::size_t k = 0; k < shown.size(); ++k) {
      const ChannelFigures* c = f_.channel(shown[k]);
      if (c == nullptr) continue;
      figure("histogram-" + whole(k),
             svgOf(360, 220, QString::fromStdString(c->name),
                   [&](QPainter& p) { renderer_.drawHistogram(p, QRectF(0, 0, 360, 220), shown[k]); }),
             c->name + " (" + c->unit + "), " + whole(c->values.count()) + " values");
    }
    out_("</div>\n</section>\n");
  }

  const SurveyFigures& f_;
  SurveyRenderer renderer_;
  const std::function<void(std::string_view)>& out_;
};

}  // namespace

void writeSurveyReport(const quality::SurveyFigures& figures, const std::function<void(std::string_view)>& out) {
  // Lines end with CR LF, as in every file of the exporter, the pictures' included.
  const std::function<void(std::string_view)> lines = [&out](std::string_view text) {
    for (std::size_t from = 0;;) {
      const std::size_t end = text.find('\n', from);
      if (end == std::string_view::npos) {
        if (from < text.size()) out(text.substr(from));
        return;
      }
      const std::size_t cut = end > from && text[end - 1] == '\r' ? end - 1 : end;
      out(text.substr(from, cut - from));
      out("\r\n");
      from = end + 1;
    }
  };
  Page(figures, lines).write();
}

}  // namespace pelto::report
