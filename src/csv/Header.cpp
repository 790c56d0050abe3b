// The sample file's header: the info line and the column headings. In the aligned layout
// the headings are padded to the widths of the row fields below them, so the file lines up
// in a plain text viewer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decode/EmEngine.h"
#include "tac/Conductivity.h"
#include "text/NumberText.h"

namespace pelto {

namespace {

constexpr std::string_view kExporterVersion = PELTO_VERSION;
static_assert(kExporterVersion == "1.30", "the info line names the exporter version");

constexpr text::Format kPlain("{0}");
constexpr text::Format kUtmZone(",UTMZone:{0}");
constexpr text::Format kFrequencyPairAligned(",I_Freq{0:00}(ppm)  ,Q_Freq{0:00}(ppm)  ");
constexpr text::Format kFrequencyPairCompact(",I_Freq{0:00}(ppm),Q_Freq{0:00}(ppm)");
constexpr text::Format kConductivityAligned(",Econd{0:00}(mS/m) ");
constexpr text::Format kConductivityCompact(",Econd{0:00}(mS/m)");
constexpr text::Format kSusceptibilityAligned(",MSusc{0:00}(1/1000) ");
constexpr text::Format kSusceptibilityCompact(",MSusc{0:00}(1/1000)");
constexpr text::Format kResistivityLayer(",R_Layer{0:00}(Ohm.m)");
constexpr text::Format kThicknessLayer(",T_Layer{0:00}(m)");

// Appends "<prefix><frequency><suffix>" and pads the name (not the prefix) with spaces on
// the right to width characters; width 0 leaves it unpadded.
void appendFrequencyName(text::LineBuffer& line, std::string_view prefix, std::uint32_t hertz,
                         std::string_view suffix, std::size_t width) {
  line.append(prefix);
  const std::size_t start = line.size();
  line.format(kPlain, hertz);
  line.append(suffix);
  while (line.size() - start < width) {
    line.append(' ');
  }
}

}  // namespace

void EmEngine::PrintHeader(io::TextSink* csv, const CGPS& convertGPS, std::string_view JustFile) {
  const std::int8_t comment = settings().UI_CommentSymbol;
  const bool aligned = comment != kInfoNone;
  text::LineBuffer& line = row_;

  if (comment != kInfoNone) {
    line.clear();
    if (comment == kInfoHash) {
      line.append('#');
    } else if (comment == kInfoSemicolon) {
      line.append(';');
    }
    line.append("File:");
    line.append(JustFile);
    line.append(",Exporter:");
    line.append(kExporterVersion);
    line.append(',');
    line.append(FileStatistics);
    if (ConsoleInfo) {
      line.append(",sn:");
      line.append(DSPCOM_Serial);
      line.append(",fw:");
      line.append(DSPCOM_FWVersion);
    }
    if (GPSSurvey && !OutputLatLong && convertGPS.UTMZoneSet) {
      line.format(kUtmZone, convertGPS.UTMZoneNumber);
      if (convertGPS.UTMHemisphere != '\0') {
        line.append(convertGPS.UTMHemisphere);
      }
    }
    if (FreqDescriptor.SteppingMode == 1) {
      line.append(",SteppingMode");
    }
    if (FilterGeology) {
      line.append(",GeoFilter");
    }
    line.appendLineEnd();
    csv->write(line.view());
  }

  const bool named = num_frequencies == static_cast<std::int32_t>(FreqDescriptor.NumFreq);
  // The descriptor holds at most 25 entries.
  const int descriptorCount = std::min<int>(FreqDescriptor.NumFreq, kMaxFrequencies);
  const auto hertz = [this](int j) {
    const auto index = static_cast<std::size_t>(j);
    return static_cast<std::uint32_t>(FreqDescriptor.Harmonics[index]) *
           static_cast<std::uint32_t>(FreqDescriptor.BaseFreq);
  };

  line.clear();
  line.append(aligned ? "Line ,Sample," : "Line,Sample,");
  if (OutputLatLong) {
    line.append(aligned ? "Latitude,     Longitude,   " : "Latitude,Longitude,");
  } else {
    line.append(aligned ? "X         ,Y          ," : "X,Y,");
  }
  line.append(aligned ? "Mark,Status,GPSStat,GPSalt(m),Time(ms) ,Time(hhmmss.sss) ,PowerLn(nT)"
                      : "Mark,Status,GPSStat,GPSalt(m),Time(ms),Time(hhmmss.sss),PowerLn(nT)");

  if (!SupressEMData) {
    if (named) {
      const std::size_t width = aligned ? 13 : 0;
      for (int j = 0; j < descriptorCount; ++j) {
        appendFrequencyName(line, ",I_", hertz(j), "Hz(ppm)", width);
        appendFrequencyName(line, ",Q_", hertz(j), "Hz(ppm)", width);
      }
    } else {
      const text::Format& pair = aligned ? kFrequencyPairAligned : kFrequencyPairCompact;
      for (std::int32_t k = 1; k <= num_frequencies; ++k) {
        line.format(pair, k);
      }
    }
    line.append(aligned ? ",QSum(ppm)     " : ",QSum(ppm)");
  }

  if (OutputConductivity) {
    const int c = std::min<std::int32_t>(TAC_NFreq, kMaxFrequencies);
    if (named) {
      const std::size_t condWidth = aligned ? 15 : 0;
      const std::size_t suscWidth = aligned ? 17 : 0;
      const std::string_view condUnit = aligned ? "Hz (mS/m)" : "Hz(mS/m)";
      const std::string_view suscUnit = aligned ? "Hz (1/1000)" : "Hz(1/1000)";
      for (int j = 0; j < c; ++j) {
        appendFrequencyName(line, ",Econd_", hertz(j), condUnit, condWidth);
      }
      line.append(",ECondTotal(mS/m)");
      for (int j = 0; j < c; ++j) {
        appendFrequencyName(line, ",MSusc_", hertz(j), suscUnit, suscWidth);
      }
      line.append(",MSuscTotal(1/1000)");
    } else {
      for (int k = 1; k <= c; ++k) {
        line.format(aligned ? kConductivityAligned : kConductivityCompact, k);
      }
      line.append(",ECondTotal(mS/m)");
      for (int k = 1; k <= c; ++k) {
        line.format(aligned ? kSusceptibilityAligned : kSusceptibilityCompact, k);
      }
      line.append(",MSuscTotal(1/1000)");
    }
  } else {
    line.append(aligned ? ",ECondTotal(mS/m),MSuscTotal(1/1000) " : ",ECondTotal(mS/m),MSuscTotal(1/1000)");
  }

  if (OutputInversion) {
    const std::int32_t layers = settings().InversionData.NumLayers;
    for (std::int32_t k = 1; k <= layers; ++k) {
      line.format(kResistivityLayer, k);
    }
    for (std::int32_t k = 1; k <= layers - 1; ++k) {
      line.format(kThicknessLayer, k);
    }
    line.append(",FitError(%)");
  }

  line.appendLineEnd();
  csv->write(line.view());
}

}  // namespace pelto
