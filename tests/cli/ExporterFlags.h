#pragma once
// The command line run in the test's process on files in a folder of its own, with what it said
// on standard error: for the tests of a flag's values, refusals and files.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pelto-export/CommandLine.h"
#include "support/TestSupport.h"

namespace pelto::cli {

class ExporterFlags : public testing::Test {
protected:
  test::TempDir dir;
  Environment env;
  int run(std::vector<std::string> args, std::string& said) {
    std::ostringstream out, err;
    const int status = runExporter(args, out, err, env);
    said = err.str();
    return status;
  }
};

}  // namespace pelto::cli
