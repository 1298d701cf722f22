/*
 * Records which options need GDAL or Qt and finds out whether one was given. NeedingGis measures
 * the parser's option list around a callback and keeps the pointers added at its end; NeedsGis
 * matches the given options against them.
 */
#include "cli/Command.h"

#include <CLI/CLI.hpp>
#include <algorithm>

namespace dtm {

bool Command::NeedsGis(const CLI::App& parsed) const {
  for (const CLI::Option* option : parsed.get_options())
    if (option->count() > 0 && IsGisOption(option)) return true;
  return false;
}

bool Command::IsGisOption(const CLI::Option* option) const {
  return std::find(gisOptions_.begin(), gisOptions_.end(), option) != gisOptions_.end();
}

void Command::NeedingGis(CLI::App& app, const std::function<void()>& add) {
  const size_t before = app.get_options().size();
  add();
  const std::vector<CLI::Option*> options = app.get_options();
  gisOptions_.insert(gisOptions_.end(), options.begin() + static_cast<std::ptrdiff_t>(before), options.end());
}

}  // namespace dtm
