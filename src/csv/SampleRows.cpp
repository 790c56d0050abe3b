// One row of the sample file per released record. The columns stand under the headings of
// PrintHeader in the same two layouts; number text comes from text::LineBuffer.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decode/EmEngine.h"
#include "decode/InstrumentTime.h"
#include "inversion/Inversion.h"
#include "tac/Conductivity.h"
#include "text/NumberText.h"

namespace pelto {

namespace {

// A record the GPS never placed: no easting, or no fix quality.
bool hasNoPosition(const NEMStreamStructure& r) { return r.X == 0.0 || r.GPSStat == 0; }

// The row's formats, parsed once, as aligned and compact pairs.
struct RowFormat {
  // Column widths exist only in the aligned text; precision and field order have to match in both,
  // since get() swaps one for the other with the same arguments.
  text::Format aligned;
  text::Format compact;
  // Each instance below is constexpr, so both texts are parsed while compiling and a row pays only
  // for the formatting.
  constexpr RowFormat(std::string_view alignedText, std::string_view compactText)
      : aligned(alignedText), compact(compactText) {}
  constexpr const text::Format& get(bool isAligned) const { return isAligned ? aligned : compact; }
};

constexpr RowFormat kLineSample("{0,2},{1,5},", "{0},{1},");
constexpr RowFormat kLatLong("{0,14:F8},{1,14:F8},", "{0:F8},{1:F8},");
constexpr RowFormat kGrid("{0,12:F2},{1,12:F2},", "{0:F2},{1:F2},");
constexpr RowFormat kMarkStatus("{0,5},{1,5},{2,5},", "{0},{1},{2},");
constexpr RowFormat kAltitude("{0,9:F2},", "{0:F2},");
// No comma at the end: each block that can follow opens with its own, so leaving a block out never
// strands a separator.
constexpr RowFormat kTimes("{0,13:F1},{1,17:F4},{2,10:F1}", "{0:F1},{1:F4},{2:F1}");
// The five above joined, for the rows with nothing starred.
constexpr RowFormat kLeadGrid("{0,2},{1,5},{2,12:F2},{3,12:F2},{4,5},{5,5},{6,5},{7,9:F2},{8,13:F1},{9,17:F4},{10,10:F1}",
                              "{0},{1},{2:F2},{3:F2},{4},{5},{6},{7:F2},{8:F1},{9:F4},{10:F1}");
constexpr RowFormat kLeadLatLong("{0,2},{1,5},{2,14:F8},{3,14:F8},{4,5},{5,5},{6,5},{7,9:F2},{8,13:F1},{9,17:F4},{10,10:F1}",
                                 "{0},{1},{2:F8},{3:F8},{4},{5},{6},{7:F2},{8:F1},{9:F4},{10:F1}");
// The joined parts hold 2 + 2 + 3 + 1 + 3 = 11 fields, the number of values WriteSampleRow passes.
static_assert(kLeadGrid.aligned.parsed() && kLeadGrid.aligned.fieldCount() == 11);
constexpr RowFormat kPair(",{0,15:E5},{1,15:E5}", ",{0:E5},{1:E5}");
constexpr RowFormat kQuadSum(",{0,14:E5}", ",{0:E5}");

// The pairs of up to kJoinedPairs frequencies and their quadrature sum in one part (the
// formats above joined): ",{0,15:E5},{1,15:E5},...,{2n,14:E5}", aligned or compact.
constexpr int kJoinedPairs = 5;  // 11 fields, within one Format

// A fixed buffer with a fill count, so that format text can be put together in a constant
// expression. The longest text, aligned with five pairs, takes ten fields of 10 characters and one
// of 11, so 111 of the 256.
struct EmBlockText {
  std::array<char, 256> chars{};
  std::size_t size = 0;

  // There is no bounds test; the texts are built at compile time, where running past the array
  // stops the build.
  constexpr void add(std::string_view s) {
    for (const char c : s) {
      chars[size++] = c;
    }
  }
  // Writes the index as one or two digits, so it must stay below 100. Index 10 with ",14:E5}"
  // gives ",{10,14:E5}".
  constexpr void addField(int index, std::string_view form) {
    add(",{");
    if (index >= 10) {
      chars[size++] = static_cast<char>('0' + index / 10);
    }
    chars[size++] = static_cast<char>('0' + index % 10);
    add(form);
  }
};

// Fields 0 to 2n-1 are the pairs and field 2n is the sum, so three frequencies use indexes 0 to 5
// and then 6.
constexpr EmBlockText emBlockText(bool aligned, int frequencies) {
  EmBlockText t;
  for (int i = 0; i < 2 * frequencies; ++i) {
    t.addField(i, aligned ? ",15:E5}" : ":E5}");
  }
  t.addField(2 * frequencies, aligned ? ",14:E5}" : ":E5}");
  return t;
}

// [compact, aligned][frequencies - 1]
constexpr std::array<std::array<EmBlockText, kJoinedPairs>, 2> kEmBlockTexts = [] {
  std::array<std::array<EmBlockText, kJoinedPairs>, 2> t{};
  for (int a = 0; a < 2; ++a) {
    for (int n = 1; n <= kJoinedPairs; ++n) {
      t[static_cast<std::size_t>(a)][static_cast<std::size_t>(n - 1)] = emBlockText(a == 1, n);
    }
  }
  return t;
}();

// Here n is zero-based: 0 selects the text for one frequency. The view points into a namespace
// constant, not a local copy, so it stays valid however long the Format keeps it.
constexpr text::Format emBlock(int a, int n) {
  const EmBlockText& t = kEmBlockTexts[static_cast<std::size_t>(a)][static_cast<std::size_t>(n)];
  return text::Format(std::string_view(t.chars.data(), t.size));
}

constexpr std::array<std::array<text::Format, kJoinedPairs>, 2> kEmBlocks{{
    {emBlock(0, 0), emBlock(0, 1), emBlock(0, 2), emBlock(0, 3), emBlock(0, 4)},
    {emBlock(1, 0), emBlock(1, 1), emBlock(1, 2), emBlock(1, 3), emBlock(1, 4)},
}};
static_assert(kEmBlocks[1][0].text() == ",{0,15:E5},{1,15:E5},{2,14:E5}");
// Five pairs is the case with a two-digit index, which makes it the one worth checking for
// parsing.
static_assert(kEmBlocks[0][4].fieldCount() == 11 && kEmBlocks[0][4].parsed());
constexpr RowFormat kConductivity(",{0,21:F6}", ",{0:F6}");
constexpr RowFormat kConductivityTotal(",{0,16:F4}", ",{0:F4}");
constexpr RowFormat kSusceptibility(",{0,23:F6}", ",{0:F6}");
constexpr RowFormat kSusceptibilityTotal(",{0,18:F4}", ",{0:F4}");
constexpr RowFormat kTotals(",{0,16:F4},{1,11:F4}", ",{0:F4},{1:F4}");
constexpr RowFormat kResistivity(",{0,16:E4}", ",{0:E4}");
constexpr RowFormat kThickness(",{0,12:E4}", ",{0:E4}");
constexpr RowFormat kFitError(",{0,14:E4}", ",{0:E4}");

}  // namespace

// Builds the whole row in one buffer and sends it with a single write. The blocks go in a fixed
// order: lead fields, EM pairs with their sum, conductivity or the stored totals, then inversion.
// A change of order or field count here must be matched in the headings.
void EmEngine::WriteSampleRow(io::TextSink* csv, const NEMStreamStructure& r) {
  const bool noPosition = hasNoPosition(r);
  // A GPS-locked export leaves out what the GPS never placed; the counters stay untouched.
  if (GPSSurvey && !ExportAll && noPosition) {
    return;
  }

  const auto line = static_cast<std::int32_t>(r.Line);
  if (line != priorLine) {
    SampleCount = 1;
  } else {
    ++SampleCount;
  }
  ++cur_entries;
  priorLine = line;

  const bool aligned = settings().UI_CommentSymbol != kInfoNone;
  text::LineBuffer& row = row_;
  row.clear();

  // True only in an export of everything, because otherwise the early return has already dropped
  // such a record.
  const bool starPosition = GPSSurvey && StarBlankGPS && noPosition;
  // Only a fix too poor to trust gets a starred altitude; a real 0 m from a good fix stays.
  const bool starAltitude = GPSSurvey && StarBlankGPS && r.GPSStat <= 1 && r.GPSAlt == 0.0f;
  // With mdTime at 12345 the column shows 1234.5.
  const double milliseconds = static_cast<double>(r.mdTime) / 10.0;
  const std::uint32_t timeOfDay = toTime(r.mdTime);
  const double powerLine = static_cast<double>(r.PowerLn) * 10.0;

  // This path and the piecewise one below must give the same text for the same values, so a
  // changed width or precision belongs in both sets of formats.
  if (!starPosition && !starAltitude) {
    // Nothing starred: line to power line in one part.
    if (OutputLatLong) {
      row.format(kLeadLatLong.get(aligned), r.Line, SampleCount, r.Latitude, r.Longitude, Mark, r.Status, r.GPSStat,
                 r.GPSAlt, milliseconds, timeOfDay, powerLine);
    } else {
      row.format(kLeadGrid.get(aligned), r.Line, SampleCount, r.X, r.Y, Mark, r.Status, r.GPSStat, r.GPSAlt,
                 milliseconds, timeOfDay, powerLine);
    }
  } else {
    row.format(kLineSample.get(aligned), r.Line, SampleCount);
    if (starPosition) {
      row.append("*           ,*           ,");
    } else if (OutputLatLong) {
      row.format(kLatLong.get(aligned), r.Latitude, r.Longitude);
    } else {
      row.format(kGrid.get(aligned), r.X, r.Y);
    }
    row.format(kMarkStatus.get(aligned), Mark, r.Status, r.GPSStat);
    if (starAltitude) {
      row.append(aligned ? "*        ," : "*,");
    } else {
      row.format(kAltitude.get(aligned), r.GPSAlt);
    }
    row.format(kTimes.get(aligned), milliseconds, timeOfDay, powerLine);
  }

  if (!SupressEMData) {
    // The cap keeps a larger count in the record from running past the pairs array.
    const int count = std::min<int>(r.NumFreq, kMaxFrequencies);
    std::array<float, 2 * kMaxFrequencies> pairs{};  // in-phase, quadrature per frequency
    float quadSum = 0.0f;
    for (int i = 0; i < count; ++i) {
      const auto f = static_cast<std::size_t>(i);
      const RecordLink inPhaseMedian = PPMR_med[f];
      const RecordLink quadMedian = PPMQ_med[f];
      // The links are indexes into the sample ring. Both medians must exist before either is
      // subtracted; if one is missing, this frequency goes out unfiltered in both components.
      if (FilterGeology && inPhaseMedian != kNoRecord && quadMedian != kNoRecord) {
        const NEMStreamStructure& mi = (*EMStream)[static_cast<std::size_t>(inPhaseMedian)];
        const NEMStreamStructure& mq = (*EMStream)[static_cast<std::size_t>(quadMedian)];
        const double inPhase = static_cast<double>(r.InPhase[f]) - static_cast<double>(mi.InPhase[f]);
        const double quad = static_cast<double>(r.Quad[f]) - static_cast<double>(mq.Quad[f]);
        pairs[2 * f] = static_cast<float>(inPhase);
        pairs[2 * f + 1] = static_cast<float>(quad);
        // Magnitudes are added, so quadratures of 3 and -2 give 5. Each step rounds back to float,
        // which can affect the last printed digits.
        quadSum = static_cast<float>(static_cast<double>(quadSum) + std::fabs(quad));
      } else {
        pairs[2 * f] = r.InPhase[f];
        pairs[2 * f + 1] = r.Quad[f];
        quadSum = static_cast<float>(static_cast<double>(quadSum) + std::fabs(static_cast<double>(r.Quad[f])));
      }
    }
    // A count of zero takes the other branch, where the loop does nothing and only a zero sum is
    // written.
    if (count >= 1 && count <= kJoinedPairs) {
      std::array<text::FormatArg, 2 * kJoinedPairs + 1> args{pairs[0], pairs[1], pairs[2], pairs[3], pairs[4], pairs[5],
                                                            pairs[6], pairs[7], pairs[8], pairs[9], quadSum};
      const auto sum = static_cast<std::size_t>(2 * count);
      // The sum moves up to directly follow the pairs in use. With two frequencies it replaces
      // pairs[4] in slot 4, and five arguments are passed.
      args[sum] = quadSum;
      row.formatList(kEmBlocks[aligned ? 1 : 0][static_cast<std::size_t>(count - 1)], args.data(), sum + 1);
    } else {
      const text::Format& pair = kPair.get(aligned);
      for (int i = 0; i < count; ++i) {
        const auto f = static_cast<std::size_t>(i);
        row.format(pair, pairs[2 * f], pairs[2 * f + 1]);
      }
      row.format(kQuadSum.get(aligned), quadSum);
    }
  }

  if (OutputConductivity) {
    std::array<double, kMaxFrequencies> conductivity{};
    std::array<double, kMaxFrequencies> susceptibility{};
    double conductivityTotal = 0.0;
    double susceptibilityTotal = 0.0;
    // The conductivity set-up covers the last TAC_NFreq frequencies of the sample; a sample
    // with fewer frequencies than that gets no block at all.
    const std::int32_t off = static_cast<std::int32_t>(r.NumFreq) - TAC_NFreq;
    // With 10 frequencies in the sample and a set-up for 7, off is 3 and the computation starts at
    // index 3. A negative off would point before the arrays.
    if (off >= 0 && off <= kMaxFrequencies - 1) {
      const auto first = static_cast<std::size_t>(off);
      TAC_Compute(&r.InPhase[first], &r.Quad[first], conductivity.data(), susceptibility.data(),
                  conductivityTotal, susceptibilityTotal);
      const int count = std::min<std::int32_t>(TAC_NFreq, kMaxFrequencies);
      // All conductivities and their total come before the first susceptibility; the two are not
      // interleaved by frequency.
      for (int j = 0; j < count; ++j) {
        // Scaled by a thousand for output, so 0.025 is written as 25.000000.
        row.format(kConductivity.get(aligned), conductivity[static_cast<std::size_t>(j)] * 1000.0);
      }
      row.format(kConductivityTotal.get(aligned), conductivityTotal * 1000.0);
      for (int j = 0; j < count; ++j) {
        row.format(kSusceptibility.get(aligned), susceptibility[static_cast<std::size_t>(j)] * 1000.0);
      }
      row.format(kSusceptibilityTotal.get(aligned), susceptibilityTotal * 1000.0);
    }
  } else {
    // With the computation switched off, the totals carried in the record itself are written, at
    // the same scale.
    row.format(kTotals.get(aligned), static_cast<double>(r.ECondTotal) * 1000.0,
               static_cast<double>(r.MSuscTotal) * 1000.0);
  }

  if (OutputInversion) {
    if (InvertSample(r, num_frequencies, settings().InversionData)) {
      const std::int32_t layers = settings().InversionData.NumLayers;
      const double* model = InversionModel();
      // Three blocks of InversionLayerCount() values come before the thicknesses, so a count of 4
      // puts the first one at index 12. The offset uses that count, while the loops run to
      // NumLayers.
      const std::int32_t thicknessStart = InversionLayerCount() * 3;
      for (std::int32_t k = 0; k < layers; ++k) {
        row.format(kResistivity.get(aligned), model[k]);
      }
      // One thickness fewer than resistivities: three layers give three resistivities and two
      // thicknesses.
      for (std::int32_t k = 0; k < layers - 1; ++k) {
        row.format(kThickness.get(aligned), model[thicknessStart + k]);
      }
      row.format(kFitError.get(aligned), InversionFitError());
    } else {
      row.append(aligned ? ", *            , *            " : ",*,*");
    }
  }

  row.appendLineEnd();
  csv->write(row.view());
}

}  // namespace pelto
