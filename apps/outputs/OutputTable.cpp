/*
 * Turns a table of output rows into the texts the front ends show, and keeps the sinks made for
 * one run. RunOutputs::make notes which row is being made, so pathsOf can later tell that row's
 * files from the others'. The help, the manual's table and the stored keys come from walking the
 * rows, so their order is the table's.
 */
#include "outputs/OutputTable.h"

#include <algorithm>

namespace pelto::outputs {

namespace {

// --help's description column, and the width of its names of files.
constexpr std::size_t kHelpColumn = 23;
constexpr std::size_t kFileNameWidth = 37;

// Pads text with spaces to width, or with the three spaces that part a column that is too wide.
std::string padded(std::string text, std::size_t width) {
  // With width 23, a text of 20 characters gets 3 spaces, and so does one of 23 or 30.
  text.append(text.size() < width ? width - text.size() : 3, ' ');
  return text;
}

std::string fileNames(const OutputRow& row, const OutputFile& file) {
  return file.names.empty() ? "NAME" + std::string(row.suffix) : std::string(file.names);
}

}  // namespace

// The standard leaves open in which order a vector destroys its elements, so popping from the back
// is what makes the last sink go first.
RunOutputs::~RunOutputs() {
  while (!kept_.empty()) kept_.pop_back();
}

bool RunOutputs::make(const OutputRow& row, const OutputContext& context, std::string& why) {
  if (row.make == nullptr) return true;
  // keep() files each sink under making_, so a sink added outside make() would be filed under null
  // and belong to no row.
  making_ = &row;
  const bool made = row.make(context, *this, why);
  making_ = nullptr;
  return made;
}

// Rows are matched by address, so row must be the very element given to make(), not a copy.
std::vector<std::string> RunOutputs::pathsOf(const OutputRow& row) const {
  std::vector<std::string> paths;
  for (const auto& [maker, sink] : made_)
    if (maker == &row)
      for (const auto& file : sink->outputFiles()) paths.push_back(file.first);
  return paths;
}

const OutputRow* rowOfFlag(const OutputTable& table, std::string_view flag) {
  // An empty text would otherwise match the first row that lacks a flag or an off flag.
  if (flag.empty()) return nullptr;
  const auto row =
      std::find_if(table.begin(), table.end(), [&](const OutputRow& r) { return r.flag == flag || r.offFlag == flag; });
  return row == table.end() ? nullptr : &*row;
}

std::vector<std::string_view> storedKeys(const OutputTable& table) {
  std::vector<std::string_view> keys;
  for (const OutputRow& row : table)
    if (!row.storedKey.empty()) keys.push_back(row.storedKey);
  return keys;
}

std::string helpFlagLines(const OutputTable& table) {
  std::string text;
  for (const OutputRow& row : table) {
    if (row.flag.empty()) continue;
    std::string flags = "  " + std::string(row.flag);
    if (!row.valueName.empty()) flags += " " + std::string(row.valueName);
    if (!row.offFlag.empty()) flags += " | " + std::string(row.offFlag);
    for (std::size_t i = 0; i < row.help.size(); ++i)
      text += (i == 0 ? padded(flags, kHelpColumn) : std::string(kHelpColumn, ' ')) + std::string(row.help[i]) + "\n";
  }
  return text;
}

std::string helpFileLines(const OutputTable& table) {
  std::string text;
  for (const OutputRow& row : table)
    for (const OutputFile& file : row.files)
      text += "  " + padded(fileNames(row, file), kFileNameWidth) + std::string(file.help) + "\n";
  return text;
}

std::string manualFileTable(const OutputTable& table) {
  std::string text = "| file | when |\n| --- | --- |\n";
  for (const OutputRow& row : table) {
    for (const OutputFile& file : row.files) {
      // Each name of "A, B" in code quotes.
      const std::string names = fileNames(row, file);
      std::string quoted;
      // For "A, B" the first pass takes A and moves to 3; the second finds no comma, takes B and
      // moves to 6, past the size of 4.
      for (std::size_t at = 0; at <= names.size();) {
        const std::size_t comma = std::min(names.find(", ", at), names.size());
        quoted += (quoted.empty() ? "`" : ", `") + names.substr(at, comma - at) + "`";
        at = comma + 2;
      }
      text += "| " + quoted + " | " + std::string(file.manual) + " |\n";
    }
  }
  return text;
}

}  // namespace pelto::outputs
