#pragma once
// The seam between pelto-export and the report module, which it loads at run time only when
// a report is asked for: the command line links no Qt, so an installation without the module
// runs every other export. This header includes no Qt header.
//
// The module is built from the same tree as the program that loads it and takes the figures
// as they are in memory; the version text guards against a module of another release.

#include <cstddef>

#include "quality/SurveyFigures.h"

namespace pelto::report {

// The module's file name: beside the program, or in lib/pelto beside its bin folder.
#ifdef _WIN32
inline constexpr const char* kReportModuleFile = "pelto-report.dll";
#else
inline constexpr const char* kReportModuleFile = "pelto-report.so";
#endif
inline constexpr const char* kReportOpenEntryPoint = "pelto_report_open";
inline constexpr const char* kReportEntryPoint = "pelto_report_write";
inline constexpr const char* kReportCloseEntryPoint = "pelto_report_close";

// Makes what the pages need (Qt's application object, unless the program has one); called
// once, before the first page, on the thread that will call ReportClose.
using ReportOpen = void (*)();

// Receives the page's text in pieces, in order.
using ReportAppend = void (*)(void* context, const char* text, std::size_t size);

// Writes the page of figures through append, from any thread, one page at a time. version is
// the caller's PELTO_VERSION. Returns true when the page is complete; otherwise error
// (errorSize bytes) holds why.
using ReportEntry = bool (*)(const char* version, const quality::SurveyFigures* figures, ReportAppend append,
                             void* context, char* error, std::size_t errorSize);
// Ends what ReportOpen made; called once the last page is written, before the process ends.
using ReportClose = void (*)();

}  // namespace pelto::report
