// One row of the sample file per released record. The columns stand under the headings of
// PrintHeader in the same two layouts; number text comes from text::LineBuffer.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "decode/EmEngine.h"
#include "decode/InstrumentTime.h"
#include "inversion/Inversion.h"
#include "tac/Conductivity.h"

namespace pelto {

namespace {

// A record the GPS never placed: no easting, or no fix quality.
bool hasNoPosition(const NEMStreamStructure& r) { return r.X == 0.0 || r.GPSStat == 0; }

}  // namespace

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

  row.format(aligned ? "{0,2},{1,5}," : "{0},{1},", r.Line, SampleCount);

  if (GPSSurvey && StarBlankGPS && noPosition) {
    row.append("*           ,*           ,");
  } else if (OutputLatLong) {
    row.format(aligned ? "{0,14:F8},{1,14:F8}," : "{0:F8},{1:F8},", r.Latitude, r.Longitude);
  } else {
    row.format(aligned ? "{0,12:F2},{1,12:F2}," : "{0:F2},{1:F2},", r.X, r.Y);
  }

  row.format(aligned ? "{0,5},{1,5},{2,5}," : "{0},{1},{2},", Mark, r.Status, r.GPSStat);

  // Only a fix too poor to trust gets a starred altitude; a real 0 m from a good fix stays.
  if (GPSSurvey && StarBlankGPS && r.GPSStat <= 1 && r.GPSAlt == 0.0f) {
    row.append(aligned ? "*        ," : "*,");
  } else {
    row.format(aligned ? "{0,9:F2}," : "{0:F2},", r.GPSAlt);
  }

  const double milliseconds = static_cast<double>(r.mdTime) / 10.0;
  const std::uint32_t timeOfDay = toTime(r.mdTime);
  const double powerLine = static_cast<double>(r.PowerLn) * 10.0;
  row.format(aligned ? "{0,13:F1},{1,17:F4},{2,10:F1}" : "{0:F1},{1:F4},{2:F1}", milliseconds, timeOfDay,
             powerLine);

  if (!SupressEMData) {
    const std::string_view pair = aligned ? ",{0,15:E5},{1,15:E5}" : ",{0:E5},{1:E5}";
    const int count = std::min<int>(r.NumFreq, kMaxFrequencies);
    float quadSum = 0.0f;
    for (int i = 0; i < count; ++i) {
      const auto f = static_cast<std::size_t>(i);
      const RecordLink inPhaseMedian = PPMR_med[f];
      const RecordLink quadMedian = PPMQ_med[f];
      if (FilterGeology && inPhaseMedian != kNoRecord && quadMedian != kNoRecord) {
        const NEMStreamStructure& mi = (*EMStream)[static_cast<std::size_t>(inPhaseMedian)];
        const NEMStreamStructure& mq = (*EMStream)[static_cast<std::size_t>(quadMedian)];
        const double inPhase = static_cast<double>(r.InPhase[f]) - static_cast<double>(mi.InPhase[f]);
        const double quad = static_cast<double>(r.Quad[f]) - static_cast<double>(mq.Quad[f]);
        row.format(pair, static_cast<float>(inPhase), static_cast<float>(quad));
        quadSum = static_cast<float>(static_cast<double>(quadSum) + std::fabs(quad));
      } else {
        row.format(pair, r.InPhase[f], r.Quad[f]);
        quadSum = static_cast<float>(static_cast<double>(quadSum) + std::fabs(static_cast<double>(r.Quad[f])));
      }
    }
    row.format(aligned ? ",{0,14:E5}" : ",{0:E5}", quadSum);
  }

  if (OutputConductivity) {
    std::array<double, kMaxFrequencies> conductivity{};
    std::array<double, kMaxFrequencies> susceptibility{};
    double conductivityTotal = 0.0;
    double susceptibilityTotal = 0.0;
    // The conductivity set-up covers the last TAC_NFreq frequencies of the sample; a sample
    // with fewer frequencies than that gets no block at all.
    const std::int32_t off = static_cast<std::int32_t>(r.NumFreq) - TAC_NFreq;
    if (off >= 0 && off <= kMaxFrequencies - 1) {
      const auto first = static_cast<std::size_t>(off);
      TAC_Compute(&r.InPhase[first], &r.Quad[first], conductivity.data(), susceptibility.data(),
                  conductivityTotal, susceptibilityTotal);
      const int count = std::min<std::int32_t>(TAC_NFreq, kMaxFrequencies);
      for (int j = 0; j < count; ++j) {
        row.format(aligned ? ",{0,21:F6}" : ",{0:F6}", conductivity[static_cast<std::size_t>(j)] * 1000.0);
      }
      row.format(aligned ? ",{0,16:F4}" : ",{0:F4}", conductivityTotal * 1000.0);
      for (int j = 0; j < count; ++j) {
        row.format(aligned ? ",{0,23:F6}" : ",{0:F6}", susceptibility[static_cast<std::size_t>(j)] * 1000.0);
      }
      row.format(aligned ? ",{0,18:F4}" : ",{0:F4}", susceptibilityTotal * 1000.0);
    }
  } else {
    row.format(aligned ? ",{0,16:F4},{1,11:F4}" : ",{0:F4},{1:F4}", static_cast<double>(r.ECondTotal) * 1000.0,
               static_cast<double>(r.MSuscTotal) * 1000.0);
  }

  if (OutputInversion) {
    if (InvertSample(r, num_frequencies, settings().InversionData)) {
      const std::int32_t layers = settings().InversionData.NumLayers;
      const double* model = InversionModel();
      const std::int32_t thicknessStart = InversionLayerCount() * 3;
      for (std::int32_t k = 0; k < layers; ++k) {
        row.format(aligned ? ",{0,16:E4}" : ",{0:E4}", model[k]);
      }
      for (std::int32_t k = 0; k < layers - 1; ++k) {
        row.format(aligned ? ",{0,12:E4}" : ",{0:E4}", model[thicknessStart + k]);
      }
      row.format(aligned ? ",{0,14:E4}" : ",{0:E4}", InversionFitError());
    } else {
      row.append(aligned ? ", *            , *            " : ",*,*");
    }
  }

  row.appendLineEnd();
  csv->write(row.view());
}

}  // namespace pelto
