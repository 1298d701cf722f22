#pragma once
// One subcommand of dtmgrid: how it is parsed (Describe), whether the
// parsed command line needs GDAL or Qt (NeedsGis), and how it runs (Run).
// Each lives in a file of its own (BuildCommand.cpp, ...) and is listed
// once, in CommandRegistry.cpp.
#include <functional>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace dtm {

struct CliContext;

class Command {
 public:
  virtual ~Command() = default;
  // Declares the subcommand's arguments and help on its parser.
  virtual void Describe(CLI::App& app) = 0;
  // After a parse, which may have failed part of the way: whether running
  // what `parsed` holds could reach GDAL or Qt, so that the dtmgrid
  // without them hands the command line to dtmgrid-gis. True when one of
  // the options declared through NeedingGis was given; a command whose
  // arguments' values decide as well (a survey that may be a GIS layer)
  // adds them, and says true whenever it cannot be sure. Looks at names
  // and at most the first bytes of a regular file, never at a stream.
  virtual bool NeedsGis(const CLI::App& parsed) const;
  // Runs after a successful parse; throws Failure on an error.
  virtual void Run(CliContext& context) = 0;

  // Whether `option` was declared through NeedingGis.
  bool IsGisOption(const CLI::Option* option) const;

 protected:
  // Runs `add`, which adds options to `app`, and marks every option it
  // added as one that needs GDAL or Qt when it is given.
  void NeedingGis(CLI::App& app, const std::function<void()>& add);

 private:
  std::vector<const CLI::Option*> gisOptions_;
};

}  // namespace dtm
