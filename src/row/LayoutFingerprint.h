#pragma once
// How the values a run hands to its modules lie in memory, as one number: the program and a
// module it loads compile this header each, and a module whose number differs is refused
// before anything is handed over. A module reads the rows, the run's facts and the program's
// objects as they are, so a module of a development build, of another compiler or standard
// library, or of other build flags, even of the same release, must not be used.
//
// The number covers the size and alignment of each value that crosses and the offset and size
// of each of its fields, the compiler and its version, the standard library's version and its
// ABI, and the flags that change layouts. Each seam adds its own interfaces (see
// gis/GeoPackageModule.h, report/ReportModule.h).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "records/Records.h"
#include "row/RowSink.h"
#include "row/SampleRow.h"
#include "ui/Settings.h"

namespace pelto::layout {

// FNV-1a, 64 bits, over the values in order.
class Fingerprint {
public:
  constexpr Fingerprint& add(std::uint64_t value) {
    for (int byte = 0; byte < 8; ++byte) mixByte(static_cast<std::uint8_t>(value >> (8 * byte)));
    return *this;
  }
  constexpr Fingerprint& add(std::string_view text) {
    add(text.size());
    for (const char c : text) mixByte(static_cast<std::uint8_t>(c));
    return *this;
  }
  // The size and alignment of T.
  template <class T>
  constexpr Fingerprint& type() {
    return add(sizeof(T)).add(alignof(T));
  }
  constexpr std::uint64_t value() const { return hash_; }

private:
  constexpr void mixByte(std::uint8_t byte) {
    hash_ ^= byte;
    hash_ *= 0x100000001b3ULL;
  }
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

namespace detail {

// Converts to any field's type: T{AnyField{}, ...} builds for as many fields as T has.
struct AnyField {
  template <class T>
  operator T() const;  // never called: only asked whether it would build
};

template <class T, std::size_t... I>
constexpr bool bracedFrom(std::index_sequence<I...>) {
  return requires { T{(static_cast<void>(I), AnyField{})...}; };
}

}  // namespace detail

// The fields of the aggregate T, so that a field added to a value that crosses and not to the
// fingerprint stops the build.
template <class T, std::size_t N = 0>
constexpr std::size_t fieldCount() {
  if constexpr (detail::bracedFrom<T>(std::make_index_sequence<N + 1>{}))
    return fieldCount<T, N + 1>();
  else
    return N;
}

// Called only when a list of fields below is not the type's: not a constant expression, so
// the fingerprint's constant does not build.
void aFieldIsMissingFromTheLayoutFingerprint();

// The offsets and sizes of T's fields, listed one by one; done() checks that every field is.
template <class T>
class Fields {
public:
  constexpr explicit Fields(Fingerprint& f) : f_(f) { f_.type<T>().add(fieldCount<T>()); }
  constexpr void add(std::size_t offset, std::size_t size) {
    f_.add(offset).add(size);
    ++listed_;
  }
  constexpr void done() const {
    if (listed_ != fieldCount<T>()) aFieldIsMissingFromTheLayoutFingerprint();
  }

private:
  Fingerprint& f_;
  std::size_t listed_ = 0;
};

// What the compiler, its standard library and the flags say of the build.
constexpr Fingerprint build() {
  Fingerprint f;
#if defined(__clang__)
  f.add("clang").add(__clang_major__).add(__clang_minor__).add(__clang_patchlevel__);
#elif defined(__GNUC__)
  f.add("gcc").add(__GNUC__).add(__GNUC_MINOR__).add(__GNUC_PATCHLEVEL__);
#elif defined(_MSC_FULL_VER)
  f.add("msvc").add(_MSC_FULL_VER);
#endif
#ifdef __VERSION__
  f.add(__VERSION__);
#endif
#ifdef __GXX_ABI_VERSION
  f.add(__GXX_ABI_VERSION);
#endif
#ifdef __GLIBCXX__
  f.add("libstdc++").add(__GLIBCXX__).add(_GLIBCXX_RELEASE).add(_GLIBCXX_USE_CXX11_ABI);
#endif
#ifdef _LIBCPP_VERSION
  f.add("libc++").add(_LIBCPP_VERSION).add(_LIBCPP_ABI_VERSION);
#endif
  f.add(__cplusplus);
  // Checked library builds and assertions give some types other members.
#ifdef _GLIBCXX_DEBUG
  f.add("_GLIBCXX_DEBUG");
#endif
#ifdef _GLIBCXX_ASSERTIONS
  f.add("_GLIBCXX_ASSERTIONS");
#endif
#ifdef NDEBUG
  f.add("NDEBUG");
#endif
  // A sanitized program lays its objects out for its runtime, and expects its modules to.
#if defined(__SANITIZE_ADDRESS__)
  f.add("address");
#endif
#if defined(__SANITIZE_THREAD__)
  f.add("thread");
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  f.add("address");
#endif
#if __has_feature(thread_sanitizer)
  f.add("thread");
#endif
#endif
#ifdef _WIN32
  f.add("windows");
#endif
  // -faligned-new, -fshort-wchar and the byte order change what crosses too.
#ifdef __STDCPP_DEFAULT_NEW_ALIGNMENT__
  f.add(__STDCPP_DEFAULT_NEW_ALIGNMENT__);
#endif
#ifdef __BYTE_ORDER__
  f.add(__BYTE_ORDER__);
#endif
  f.type<wchar_t>();
  f.type<void*>().type<long>().type<long double>().type<std::max_align_t>();
  return f;
}

// The build, and the run's values every module reads: the row, the run's facts and how it
// ended, the records in them, and the sinks a module is or calls.
constexpr Fingerprint rows() {
  Fingerprint f = build();
#define PELTO_LAYOUT_FIELD(T, field) fields##T.add(offsetof(T, field), sizeof(T::field))

  Fields<SampleRow> fieldsSampleRow(f);
  PELTO_LAYOUT_FIELD(SampleRow, line);
  PELTO_LAYOUT_FIELD(SampleRow, sampleNumber);
  PELTO_LAYOUT_FIELD(SampleRow, x);
  PELTO_LAYOUT_FIELD(SampleRow, y);
  PELTO_LAYOUT_FIELD(SampleRow, latitude);
  PELTO_LAYOUT_FIELD(SampleRow, longitude);
  PELTO_LAYOUT_FIELD(SampleRow, positionMissing);
  PELTO_LAYOUT_FIELD(SampleRow, altitudeMissing);
  PELTO_LAYOUT_FIELD(SampleRow, mark);
  PELTO_LAYOUT_FIELD(SampleRow, status);
  PELTO_LAYOUT_FIELD(SampleRow, gpsQuality);
  PELTO_LAYOUT_FIELD(SampleRow, altitude);
  PELTO_LAYOUT_FIELD(SampleRow, mdTime);
  PELTO_LAYOUT_FIELD(SampleRow, powerLine);
  PELTO_LAYOUT_FIELD(SampleRow, hdop);
  PELTO_LAYOUT_FIELD(SampleRow, satellites);
  PELTO_LAYOUT_FIELD(SampleRow, fixDistance);
  PELTO_LAYOUT_FIELD(SampleRow, fixGap);
  PELTO_LAYOUT_FIELD(SampleRow, offset);
  PELTO_LAYOUT_FIELD(SampleRow, raw);
  PELTO_LAYOUT_FIELD(SampleRow, inPhase);
  PELTO_LAYOUT_FIELD(SampleRow, quad);
  PELTO_LAYOUT_FIELD(SampleRow, quadSum);
  PELTO_LAYOUT_FIELD(SampleRow, instrumentConductivityTotal);
  PELTO_LAYOUT_FIELD(SampleRow, instrumentSusceptibilityTotal);
  PELTO_LAYOUT_FIELD(SampleRow, corrected);
  PELTO_LAYOUT_FIELD(SampleRow, conductivityComputed);
  PELTO_LAYOUT_FIELD(SampleRow, conductivityUnsolved);
  PELTO_LAYOUT_FIELD(SampleRow, conductivityCount);
  PELTO_LAYOUT_FIELD(SampleRow, conductivity);
  PELTO_LAYOUT_FIELD(SampleRow, susceptibility);
  PELTO_LAYOUT_FIELD(SampleRow, conductivityTotal);
  PELTO_LAYOUT_FIELD(SampleRow, susceptibilityTotal);
  PELTO_LAYOUT_FIELD(SampleRow, inverted);
  PELTO_LAYOUT_FIELD(SampleRow, inversionRefused);
  PELTO_LAYOUT_FIELD(SampleRow, layers);
  PELTO_LAYOUT_FIELD(SampleRow, resistivity);
  PELTO_LAYOUT_FIELD(SampleRow, thickness);
  PELTO_LAYOUT_FIELD(SampleRow, permeability);
  PELTO_LAYOUT_FIELD(SampleRow, susceptibilityFitted);
  PELTO_LAYOUT_FIELD(SampleRow, fitError);
  PELTO_LAYOUT_FIELD(SampleRow, iterations);
  PELTO_LAYOUT_FIELD(SampleRow, chiSquared);
  PELTO_LAYOUT_FIELD(SampleRow, doiM);
  PELTO_LAYOUT_FIELD(SampleRow, resistivitySdLog10);
  PELTO_LAYOUT_FIELD(SampleRow, thicknessSdLog10);
  PELTO_LAYOUT_FIELD(SampleRow, quality);
  fieldsSampleRow.done();

  Fields<RunFacts> fieldsRunFacts(f);
  PELTO_LAYOUT_FIELD(RunFacts, recordingName);
  PELTO_LAYOUT_FIELD(RunFacts, outputBase);
  PELTO_LAYOUT_FIELD(RunFacts, statistics);
  PELTO_LAYOUT_FIELD(RunFacts, consoleInfo);
  PELTO_LAYOUT_FIELD(RunFacts, serial);
  PELTO_LAYOUT_FIELD(RunFacts, deviceName);
  PELTO_LAYOUT_FIELD(RunFacts, firmware);
  PELTO_LAYOUT_FIELD(RunFacts, frequencies);
  PELTO_LAYOUT_FIELD(RunFacts, frequencyCount);
  PELTO_LAYOUT_FIELD(RunFacts, tacFrequencies);
  PELTO_LAYOUT_FIELD(RunFacts, frequencyTableChanged);
  PELTO_LAYOUT_FIELD(RunFacts, samplesCounted);
  PELTO_LAYOUT_FIELD(RunFacts, utmZoneSet);
  PELTO_LAYOUT_FIELD(RunFacts, utmZone);
  PELTO_LAYOUT_FIELD(RunFacts, utmHemisphere);
  PELTO_LAYOUT_FIELD(RunFacts, gpsSurvey);
  PELTO_LAYOUT_FIELD(RunFacts, exportAll);
  PELTO_LAYOUT_FIELD(RunFacts, starBlankGps);
  PELTO_LAYOUT_FIELD(RunFacts, latLong);
  PELTO_LAYOUT_FIELD(RunFacts, conductivity);
  PELTO_LAYOUT_FIELD(RunFacts, conductivityMethod);
  PELTO_LAYOUT_FIELD(RunFacts, suppressReadings);
  PELTO_LAYOUT_FIELD(RunFacts, inversion);
  PELTO_LAYOUT_FIELD(RunFacts, geologyFilter);
  PELTO_LAYOUT_FIELD(RunFacts, geologyFilterSeconds);
  PELTO_LAYOUT_FIELD(RunFacts, infoLine);
  PELTO_LAYOUT_FIELD(RunFacts, debugListing);
  PELTO_LAYOUT_FIELD(RunFacts, grid);
  PELTO_LAYOUT_FIELD(RunFacts, model);
  PELTO_LAYOUT_FIELD(RunFacts, qualityLimits);
  PELTO_LAYOUT_FIELD(RunFacts, antenna);
  PELTO_LAYOUT_FIELD(RunFacts, latency);
  PELTO_LAYOUT_FIELD(RunFacts, corrections);
  PELTO_LAYOUT_FIELD(RunFacts, crossovers);
  fieldsRunFacts.done();

  Fields<CrossoverFigures> fieldsCrossoverFigures(f);
  PELTO_LAYOUT_FIELD(CrossoverFigures, ties);
  PELTO_LAYOUT_FIELD(CrossoverFigures, channels);
  PELTO_LAYOUT_FIELD(CrossoverFigures, before);
  PELTO_LAYOUT_FIELD(CrossoverFigures, after);
  fieldsCrossoverFigures.done();

  Fields<RunEnd> fieldsRunEnd(f);
  PELTO_LAYOUT_FIELD(RunEnd, aborted);
  PELTO_LAYOUT_FIELD(RunEnd, samplesReached);
  PELTO_LAYOUT_FIELD(RunEnd, besideEarlierExport);
  fieldsRunEnd.done();

  // The records inside them, the events beside the rows, and the fix a FixSink is given.
  Fields<RowQuality> fieldsRowQuality(f);
  PELTO_LAYOUT_FIELD(RowQuality, flags);
  PELTO_LAYOUT_FIELD(RowQuality, speed);
  PELTO_LAYOUT_FIELD(RowQuality, along);
  PELTO_LAYOUT_FIELD(RowQuality, spikeChannels);
  fieldsRowQuality.done();
  Fields<QualityLimits> fieldsQualityLimits(f);
  PELTO_LAYOUT_FIELD(QualityLimits, gpsGapSeconds);
  PELTO_LAYOUT_FIELD(QualityLimits, walkingSpeed);
  PELTO_LAYOUT_FIELD(QualityLimits, spikeDeviations);
  PELTO_LAYOUT_FIELD(QualityLimits, spikeFloorPpm);
  PELTO_LAYOUT_FIELD(QualityLimits, spikeFloorShare);
  PELTO_LAYOUT_FIELD(QualityLimits, fitErrorPercent);
  fieldsQualityLimits.done();
  Fields<AntennaSettings> fieldsAntennaSettings(f);
  PELTO_LAYOUT_FIELD(AntennaSettings, latency);
  PELTO_LAYOUT_FIELD(AntennaSettings, along);
  PELTO_LAYOUT_FIELD(AntennaSettings, across);
  PELTO_LAYOUT_FIELD(AntennaSettings, headingSeconds);
  PELTO_LAYOUT_FIELD(AntennaSettings, byTime);
  fieldsAntennaSettings.done();
  Fields<LatencyFinding> fieldsLatencyFinding(f);
  PELTO_LAYOUT_FIELD(LatencyFinding, sought);
  PELTO_LAYOUT_FIELD(LatencyFinding, estimated);
  PELTO_LAYOUT_FIELD(LatencyFinding, used);
  PELTO_LAYOUT_FIELD(LatencyFinding, latency);
  PELTO_LAYOUT_FIELD(LatencyFinding, uncertainty);
  PELTO_LAYOUT_FIELD(LatencyFinding, pairs);
  fieldsLatencyFinding.done();
  Fields<PathPoint> fieldsPathPoint(f);
  PELTO_LAYOUT_FIELD(PathPoint, x);
  PELTO_LAYOUT_FIELD(PathPoint, y);
  PELTO_LAYOUT_FIELD(PathPoint, latitude);
  PELTO_LAYOUT_FIELD(PathPoint, longitude);
  fieldsPathPoint.done();
  Fields<TrackPoint> fieldsTrackPoint(f);
  PELTO_LAYOUT_FIELD(TrackPoint, easting);
  PELTO_LAYOUT_FIELD(TrackPoint, northing);
  PELTO_LAYOUT_FIELD(TrackPoint, latitude);
  PELTO_LAYOUT_FIELD(TrackPoint, longitude);
  PELTO_LAYOUT_FIELD(TrackPoint, mdTime);
  fieldsTrackPoint.done();
  Fields<LineSummary> fieldsLineSummary(f);
  PELTO_LAYOUT_FIELD(LineSummary, line);
  PELTO_LAYOUT_FIELD(LineSummary, samples);
  PELTO_LAYOUT_FIELD(LineSummary, placed);
  PELTO_LAYOUT_FIELD(LineSummary, flagged);
  PELTO_LAYOUT_FIELD(LineSummary, length);
  PELTO_LAYOUT_FIELD(LineSummary, startTime);
  PELTO_LAYOUT_FIELD(LineSummary, endTime);
  PELTO_LAYOUT_FIELD(LineSummary, meanSpeed);
  PELTO_LAYOUT_FIELD(LineSummary, maxSpeed);
  PELTO_LAYOUT_FIELD(LineSummary, rtkShare);
  PELTO_LAYOUT_FIELD(LineSummary, dgpsShare);
  PELTO_LAYOUT_FIELD(LineSummary, gpsShare);
  PELTO_LAYOUT_FIELD(LineSummary, path);
  PELTO_LAYOUT_FIELD(LineSummary, track);
  fieldsLineSummary.done();
  Fields<SurveyMeasures> fieldsSurveyMeasures(f);
  PELTO_LAYOUT_FIELD(SurveyMeasures, lineSpacing);
  PELTO_LAYOUT_FIELD(SurveyMeasures, lineSpacingPairs);
  fieldsSurveyMeasures.done();
  Fields<SampleReadings> fieldsSampleReadings(f);
  PELTO_LAYOUT_FIELD(SampleReadings, count);
  PELTO_LAYOUT_FIELD(SampleReadings, inPhase);
  PELTO_LAYOUT_FIELD(SampleReadings, quad);
  fieldsSampleReadings.done();
  Fields<FrequencyStructure> fieldsFrequencyStructure(f);
  PELTO_LAYOUT_FIELD(FrequencyStructure, NumFreq);
  PELTO_LAYOUT_FIELD(FrequencyStructure, SteppingMode);
  PELTO_LAYOUT_FIELD(FrequencyStructure, BaseFreq);
  PELTO_LAYOUT_FIELD(FrequencyStructure, NumEntries);
  PELTO_LAYOUT_FIELD(FrequencyStructure, Harmonics);
  fieldsFrequencyStructure.done();
  Fields<UI_Data> fieldsUI_Data(f);
  PELTO_LAYOUT_FIELD(UI_Data, LineLength);
  PELTO_LAYOUT_FIELD(UI_Data, LineSpacing);
  PELTO_LAYOUT_FIELD(UI_Data, XStart);
  PELTO_LAYOUT_FIELD(UI_Data, YStart);
  PELTO_LAYOUT_FIELD(UI_Data, Horizontal);
  PELTO_LAYOUT_FIELD(UI_Data, StartCorner);
  PELTO_LAYOUT_FIELD(UI_Data, Bidirectional);
  fieldsUI_Data.done();
  Fields<Inv_Data> fieldsInv_Data(f);
  PELTO_LAYOUT_FIELD(Inv_Data, HorizontalCoil);
  PELTO_LAYOUT_FIELD(Inv_Data, Independent);
  PELTO_LAYOUT_FIELD(Inv_Data, FitSusceptibility);
  PELTO_LAYOUT_FIELD(Inv_Data, CoilSep);
  PELTO_LAYOUT_FIELD(Inv_Data, CoilHeight);
  PELTO_LAYOUT_FIELD(Inv_Data, NumLayers);
  PELTO_LAYOUT_FIELD(Inv_Data, InitResist);
  PELTO_LAYOUT_FIELD(Inv_Data, InitThick);
  PELTO_LAYOUT_FIELD(Inv_Data, WeighResist);
  PELTO_LAYOUT_FIELD(Inv_Data, WeighThick);
  PELTO_LAYOUT_FIELD(Inv_Data, NoisePercent);
  PELTO_LAYOUT_FIELD(Inv_Data, NoiseFloorPpm);
  PELTO_LAYOUT_FIELD(Inv_Data, Lateral);
  PELTO_LAYOUT_FIELD(Inv_Data, LateralWeight);
  fieldsInv_Data.done();
  Fields<GPSData> fieldsGPSData(f);
  PELTO_LAYOUT_FIELD(GPSData, UTCTime);
  PELTO_LAYOUT_FIELD(GPSData, mdTime);
  PELTO_LAYOUT_FIELD(GPSData, Latitude);
  PELTO_LAYOUT_FIELD(GPSData, NSIndicator);
  PELTO_LAYOUT_FIELD(GPSData, Longitude);
  PELTO_LAYOUT_FIELD(GPSData, EWIndicator);
  PELTO_LAYOUT_FIELD(GPSData, FixQuality);
  PELTO_LAYOUT_FIELD(GPSData, NumSatellites);
  PELTO_LAYOUT_FIELD(GPSData, HDOP);
  PELTO_LAYOUT_FIELD(GPSData, Altitude);
  PELTO_LAYOUT_FIELD(GPSData, AltitudeUnits);
  PELTO_LAYOUT_FIELD(GPSData, GeoidSeparation);
  PELTO_LAYOUT_FIELD(GPSData, GeoidUnits);
  PELTO_LAYOUT_FIELD(GPSData, DGPSAge);
  PELTO_LAYOUT_FIELD(GPSData, DGPSStation);
  PELTO_LAYOUT_FIELD(GPSData, SentenceChecksum);
  PELTO_LAYOUT_FIELD(GPSData, Northing);
  PELTO_LAYOUT_FIELD(GPSData, Easting);
  fieldsGPSData.done();
#undef PELTO_LAYOUT_FIELD

  f.type<RowSink>().type<FixSink>().type<DamageSink>();
  // Their virtual functions in order: a module calls them through tables of its own build.
  f.add(
      "RowSink begin ending write take eventsStart eventsEnd readsQuality line survey finish failed reportName "
      "failureReason outputPath outputRows publish removedTemporaries");
  f.add("FixSink sentence fix").add("DamageSink damaged");
  return f;
}

}  // namespace pelto::layout
