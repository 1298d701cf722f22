#pragma once
// The names every file of the reliability suite works with: the file
// system, the test folder, the program's runs and the files' bytes.
#include <filesystem>

#include "cli/CliRunner.h"
#include "support/TempDir.h"

namespace dtm::reliability {

namespace fs = std::filesystem;
using testing::CliResult;
using testing::Dtmgrid;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

}  // namespace dtm::reliability
