#pragma once
// Every subcommand of dtmgrid, in the order the help lists them: the one
// place a command is added. The parser (CommandLine), the progress report
// and the hand-over from the dtmgrid without GDAL and Qt to dtmgrid-gis
// (LeanDispatch) all go by this list.
#include <memory>
#include <vector>

#include "cli/Command.h"

namespace dtm {

struct PhaseShare;

// Which --max-nodes a command takes: none, the guard of the grid it makes,
// or that of the grid (DTM text or raster) it reads.
enum class NodeGuard { None, Made, Read };

// Whether a command needs GDAL or Qt: by what it is given (its
// Command::NeedsGis), or whatever it is given.
enum class GisUse { ByArguments, Always };

struct CommandEntry {
  const char* name;
  const char* help;  // its line in dtmgrid --help
  NodeGuard nodes;
  GisUse gis;
  // The phases its progress report is made of; none: a plain report.
  const std::vector<PhaseShare>& (*phases)();
  std::unique_ptr<Command> (*make)();
};

const std::vector<CommandEntry>& Commands();

// The commands, each in its own file.
std::unique_ptr<Command> MakeBuildCommand();
std::unique_ptr<Command> MakeInfoCommand();
std::unique_ptr<Command> MakeTinCommand();
std::unique_ptr<Command> MakeGridCommand();
std::unique_ptr<Command> MakeDtmCommand();
std::unique_ptr<Command> MakeExportCommand();
std::unique_ptr<Command> MakeContoursCommand();
std::unique_ptr<Command> MakeRenderCommand();
std::unique_ptr<Command> MakeVolumeCommand();
std::unique_ptr<Command> MakeValidateCommand();
std::unique_ptr<Command> MakeReportCommand();  // one document of a survey
std::unique_ptr<Command> MakeMergeCommand();  // the parts of a banded run into the DTM
std::unique_ptr<Command> MakePlanCommand();   // the bands of a cluster run

}  // namespace dtm
