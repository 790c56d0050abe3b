#include "csv/SampleFile.h"

#include <algorithm>
#include <cstddef>
#include <span>

#include "csv/ColumnTable.h"

namespace pelto::csv {

namespace {

constexpr std::string_view kExporterVersion = PELTO_VERSION;
static_assert(kExporterVersion == "1.30", "the info line names the exporter version");

constexpr text::Format kUtmZone(",UTMZone:{0}");
constexpr text::Format kPlain("{0}");

void appendHeading(text::LineBuffer& line, const Column& c, std::size_t index, const RunFacts& f, bool aligned) {
  const Heading& h = c.heading;
  if (c.repeat == Repeat::Once) {
    line.append(aligned ? h.aligned : h.compact);
    return;
  }
  if (!h.namePrefix.empty() && namedByFrequency(f)) {
    line.append(h.namePrefix);
    const std::size_t start = line.size();
    line.format(kPlain, frequencyHz(f.frequencies, index));
    line.append(aligned ? h.unitAligned : h.unitCompact);
    const std::size_t width = aligned ? h.nameWidth : 0;
    while (line.size() - start < width) line.append(' ');
    return;
  }
  line.format(text::Format(aligned ? h.aligned : h.compact), index + 1);
}

}  // namespace

// A row layout: the row's text split into pre-parsed formats of at most Format::kMaxFields
// placeholders, each with the values that fill it.
struct SampleFileWriter::Plan {
  struct Field {
    Value value;
    std::uint8_t index;
  };
  struct Chunk {
    std::unique_ptr<const std::string> text;  // the Format below views it
    text::Format format;
    std::vector<Field> fields;
  };
  std::vector<Chunk> chunks;
};

SampleFileWriter::SampleFileWriter(io::TextSink& out, std::string reportName)
    : out_(out), reportName_(std::move(reportName)) {}

SampleFileWriter::~SampleFileWriter() = default;

void SampleFileWriter::begin(const RunFacts& facts) {
  writeHeader(facts);
  startRows(facts);
}

void SampleFileWriter::startRows(const RunFacts& facts) {
  facts_ = facts;
  aligned_ = facts.infoLine != kInfoNone;
  for (auto& p : plans_) p.reset();
}

void SampleFileWriter::writeHeader(const RunFacts& f) {
  const bool aligned = f.infoLine != kInfoNone;
  text::LineBuffer& line = line_;
  if (f.infoLine != kInfoNone) {
    line.clear();
    if (f.infoLine == kInfoHash) {
      line.append('#');
    } else if (f.infoLine == kInfoSemicolon) {
      line.append(';');
    }
    line.append("File:");
    line.append(f.recordingName);
    line.append(",Exporter:");
    line.append(kExporterVersion);
    line.append(',');
    line.append(f.statistics);
    if (f.consoleInfo) {
      line.append(",sn:");
      line.append(f.serial);
      line.append(",fw:");
      line.append(f.firmware);
    }
    if (f.gpsSurvey && !f.latLong && f.utmZoneSet) {
      line.format(kUtmZone, f.utmZone);
      if (f.utmHemisphere != '\0') line.append(f.utmHemisphere);
    }
    if (f.frequencies.SteppingMode == 1) line.append(",SteppingMode");
    if (f.geologyFilter) line.append(",GeoFilter");
    if (!f.corrections.empty()) {
      line.append(',');
      line.append(f.corrections);
    }
    line.appendLineEnd();
    out_.write(line.view());
  }

  line.clear();
  forEachRun(f, [&](std::span<const Column> run) {
    const std::size_t n = headingCount(run.front().repeat, f);
    for (std::size_t k = 0; k < n; ++k)
      for (const Column& c : run) appendHeading(line, c, k, f, aligned);
  });
  line.appendLineEnd();
  out_.write(line.view());
}

const SampleFileWriter::Plan& SampleFileWriter::planFor(const SampleRow& row) {
  const bool star = facts_.gpsSurvey && facts_.starBlankGps;
  unsigned blanks = 0;
  if (star && row.positionMissing) blanks |= blankBit(Blank::NoPosition);
  if (star && row.altitudeMissing) blanks |= blankBit(Blank::NoAltitude);
  if (!row.conductivityComputed) blanks |= blankBit(Blank::NoConductivity);
  if (!row.inverted) blanks |= blankBit(Blank::NotInverted);
  const auto readings = static_cast<std::size_t>(std::min<int>(row.raw.count, kMaxFrequencies));
  std::unique_ptr<Plan>& slot = plans_[readings * kBlankVariants + blanks];
  if (slot) [[likely]]
    return *slot;

  const std::size_t tacCount =
      static_cast<std::size_t>(std::clamp<std::int32_t>(row.conductivityCount, 0, kMaxFrequencies));
  const std::size_t layers = static_cast<std::size_t>(std::max<std::int32_t>(row.layers, 0));
  const auto count = [&](Repeat r) -> std::size_t {
    switch (r) {
      case Repeat::Once:
        return 1;
      case Repeat::Frequency:
        return readings;
      case Repeat::TacFrequency:
        return tacCount;
      case Repeat::Layer:
        return layers;
      case Repeat::Boundary:
        return layers > 0 ? layers - 1 : 0;
    }
    return 0;
  };

  auto plan = std::make_unique<Plan>();
  std::string text;
  std::vector<Plan::Field> fields;
  const auto close = [&] {
    if (text.empty()) return;
    auto owned = std::make_unique<const std::string>(std::move(text));
    text::Format format(*owned);
    plan->chunks.push_back(Plan::Chunk{std::move(owned), format, std::move(fields)});
    text.clear();
    fields.clear();
  };
  const auto addField = [&](const Column& c, std::size_t index) {
    if (fields.size() == text::Format::kMaxFields) close();
    const std::string_view cell = aligned_ ? c.alignedCell : c.compactCell;
    const std::size_t brace = cell.find('{');
    text.append(cell.substr(0, brace + 1));
    text.append(std::to_string(fields.size()));
    text.append(cell.substr(brace + 2));  // past "{0"
    fields.push_back({c.value, static_cast<std::uint8_t>(index)});
  };

  forEachRun(facts_, [&](std::span<const Column> run) {
    const bool blank =
        std::any_of(run.begin(), run.end(), [&](const Column& c) { return (blankBit(c.blank) & blanks) != 0; });
    if (blank) {
      // One blank in every field the headings have, so the row keeps the header's columns.
      const std::size_t n = headingCount(run.front().repeat, facts_);
      for (std::size_t k = 0; k < n; ++k)
        for (const Column& c : run) text.append(aligned_ ? c.blankAligned : c.blankCompact);
      return;
    }
    const std::size_t n = count(run.front().repeat);
    for (std::size_t k = 0; k < n; ++k)
      for (const Column& c : run) addField(c, k);
  });
  close();
  slot = std::move(plan);
  return *slot;
}

std::string_view SampleFileWriter::rowText(const SampleRow& row) {
  const Plan& plan = planFor(row);
  text::LineBuffer& line = line_;
  line.clear();
  // Slots for one chunk's arguments, each made in place before use (they need no clearing).
  alignas(text::FormatArg) std::array<std::byte, sizeof(text::FormatArg) * text::Format::kMaxFields> slots;
  auto* const args = reinterpret_cast<text::FormatArg*>(slots.data());
  for (const Plan::Chunk& chunk : plan.chunks) {
    const std::size_t n = chunk.fields.size();
    for (std::size_t i = 0; i < n; ++i) setValue(args[i], chunk.fields[i].value, row, chunk.fields[i].index);
    line.formatList(chunk.format, args, n);
  }
  line.appendLineEnd();
  return line.view();
}

void SampleFileWriter::write(const SampleRow& row) {
  out_.write(rowText(row));
  ++rows_;
  if (facts_.inversion && !row.inverted) ++rowsNotInverted_;
  if (row.inversionRefused) ++rowsRefused_;
}

}  // namespace pelto::csv
