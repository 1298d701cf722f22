/*
 * Turns the command line's choices about a survey into something a build can read points from. The
 * option functions fill a SurveyInputOptions, SetSurveyCrs adds the resolved coordinate systems,
 * and then SurveyReaderFor or SurveyPiecesFor picks a reader by the kind of input. Reading happens
 * only when the returned function is called: it reads the points, passes them through ApplyCrs and
 * leaves what the reader said in a shared SurveyReport. PrintSurveyReport can therefore show the
 * input's details only after that call. Options that do not fit the input, and systems in degrees
 * without a reprojection, end in a Failure.
 */
#include "cli/SurveyInput.h"
#include "cli/SurveyReaders.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "database/Duplicates.h"
#include "database/PointDatabase.h"
#include "survey/PointTableSlices.h"
#include "survey/SurveyReader.h"
#include "gis/Crs.h"
#include "gis/GeoKeys.h"
#include "gis/Reprojection.h"
#include "gis/SurveyKind.h"
#include "interactive/Platform.h"
#include "library/Readers.h"
#include "base/Failure.h"
#include "base/Numbers.h"
#include "base/Printable.h"

namespace dtm {

namespace {

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char holds for bytes above 127 where char is signed.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

using library::SplitList;

// The table's and the LAS file's options as the library's readers take them.
dtmgrid::TableOptions TableChoices(const SurveyInputOptions& o) {
  // The values are matched by position, so their order has to follow the fields of
  // dtmgrid::TableOptions; two swapped flags would still compile.
  return {o.table, o.columns, o.delimiter, o.decimalComma, o.codes, o.excludeCodes, o.skipBadRows};
}
// The answer is used twice: it takes part in choosing the kind of input, and RefuseOthers uses it
// to reject table options given with another kind.
bool TableOptionsGiven(const SurveyInputOptions& o) { return library::TableOptionsGiven(TableChoices(o)); }
bool LasOptionsGiven(const SurveyInputOptions& o) { return !o.classes.empty() || !o.returns.empty(); }
bool VectorOptionsGiven(const SurveyInputOptions& o) {
  return !o.vector.layer.empty() || !o.vector.where.empty() || !o.vector.zField.empty() || o.vector.vertices;
}

// Options for one kind of input given with another kind are a slip the
// user should hear of, not options silently left unused.
void RefuseOthers(const SurveyInputOptions& o, const std::string& path, SurveyKind kind) {
  // The reader's entry has a bit for each group of options it accepts. A group that was given but
  // whose bit is not set is refused, and since the lambda throws, only the first such group is
  // named, in the order table, LAS, layer.
  const SurveyReaderEntry& reader = SurveyReaderOf(kind);
  auto refuse = [&](const char* options, const char* forWhat) {
    throw Failure(std::string(options) + " are for " + forWhat + "; " + path + " is " + reader.name);
  };
  const bool table = reader.options & kTableOptions, las = reader.options & kLasOptions,
             vector = reader.options & kLayerOptions;
  if (!table && TableOptionsGiven(o))
    refuse("--table, --columns, --delimiter, --decimal-comma, --code, --exclude-code and --skip-bad-rows",
           "point tables");
  if (!las && LasOptionsGiven(o)) refuse("--class and --return", "LAS point clouds");
  if (!vector && VectorOptionsGiven(o)) refuse("--layer, --where, --z-field and --vertices", "GIS vector layers");
}

// Goes by way of the library's own option type, so the command line's texts are interpreted by the
// same code that serves the library's readers.
PointTableOptions TableOptionsOf(const SurveyInputOptions& o) { return library::TableOptionsOf(TableChoices(o)); }

LasOptions LasOptionsOf(const SurveyInputOptions& o) { return library::LasOptionsOf({o.classes, o.returns}); }

// A grid weighs points by their distances, which longitudes and latitudes
// are not: in degrees a grid is stretched east-west by 1 / cos(latitude).
Failure GeographicRefusal(const std::string& wkt, bool given) {
  // Only builds the failure; the callers throw it. With `given` true the system came from --crs,
  // so the closing advice to correct the survey's system with --crs is left out.
  return Failure(std::string(given ? "--crs gives " : "the survey is in ") + CrsTitle(wkt) +
                 ", a geographic coordinate system: its eastings and northings are longitudes and latitudes, and "
                 "a grid of them would measure distances in degrees (stretched east-west away from the "
                 "equator); give --to-crs with a projected system, such as the UTM zone of the survey, to "
                 "reproject the points first" +
                 (given ? std::string() : ", or --crs with the system the coordinates are in, should the survey "
                                          "name the wrong one (a GeoJSON file without a \"crs\" member is WGS 84)"));
}

// The coordinate system step between the reading and the build; the
// platform reports the reprojection (a survey read in pieces is never
// reprojected, SurveyPiecesFor).
void ApplyCrs(PointList& list, const SurveyInputOptions& o, dtmgrid::Progress* progress) {
  // GeoTIFF keys count only when the survey brought no WKT of its own. Keys that yield none leave
  // crsWkt empty, which the steps below treat as no system at all, and the report says so either
  // way.
  if (list.crsWkt.empty() && !list.geoKeys.Empty()) {
    list.crsWkt = GeoKeysWkt(list.geoKeys);
    list.report.push_back(list.crsWkt.empty()
                              ? std::string("the coordinate system is given as GeoTIFF keys that define none GDAL "
                                            "knows, so the database has none; give --crs")
                              : "the coordinate system is given as GeoTIFF keys: " + CrsTitle(list.crsWkt));
  }
  // --crs goes before what the survey says. This is a reference and may refer to list.crsWkt
  // itself, so that field must not change until the last use of `source`.
  const std::string& source = o.crsWkt.empty() ? list.crsWkt : o.crsWkt;
  // Without a target the points stay as they are and the only question is whether they are in
  // degrees. A survey with no known system passes, since nothing says its coordinates are
  // geographic.
  if (o.toCrsWkt.empty()) {
    if (!source.empty() && CrsIsGeographic(source)) throw GeographicRefusal(source, !o.crsWkt.empty());
    return;
  }
  if (source.empty())
    throw Failure("--to-crs needs the coordinate system the survey is in, and the survey (" + list.kind +
                  ") says none: give it with --crs");
  // The null progress comes from the reader made in SurveyPiecesFor, which is set up only when
  // toCrsWkt is empty, so this guards that agreement between the two.
  if (!progress) throw Failure("internal error: a survey read in pieces cannot be reprojected");
  ReprojectPoints(list.points, source, o.toCrsWkt, *progress);
  list.report.push_back("reprojected from " + CrsTitle(source) + " to " + CrsTitle(o.toCrsWkt) + ", " +
                        std::to_string(list.points.size()) +
                        " points in their order, numbers and elevations as they were");
  // Set last: the report line above still has to name the old system, which `source` may be
  // reading from this very field.
  list.crsWkt = o.toCrsWkt;
}

// What a reader said about its survey, into the report.
void TakeReport(const PointList& list, SurveyReport& report) {
  // Called after ApplyCrs, so that the lines and the system it set are copied too. The fields are
  // replaced, not added to.
  report.kind = list.kind;
  report.lines = list.report;
  report.crsWkt = list.crsWkt;
  report.skippedByFilter = list.skippedByFilter;
  report.skippedRows = list.skippedRows;
}

// Wraps a reader so that what it says goes into the report.
PointReader Reporting(PointReader read, std::shared_ptr<SurveyReport> report, const SurveyInputOptions& options) {
  // The lambda keeps its own copies of the reader and the options, so it may outlive the caller's,
  // while the report is shared and gets filled when the lambda runs. If the reading or ApplyCrs
  // throws, the report stays as it was.
  return [read = std::move(read), report, crs = options](dtmgrid::Progress& progress) {
    PointList list = read(progress);
    // Passed on before ApplyCrs, so that the warnings are heard even when the coordinate system is
    // then refused.
    for (const std::string& warning : list.warnings) progress.Warning(warning);
    ApplyCrs(list, crs, &progress);
    TakeReport(list, *report);
    return list;
  };
}

// A list that names nothing (--code ' ', --class ,) once kept every
// point, as if the option had not been given, so a slip in a script went
// unheard. (An empty value of any option is refused when the command line
// is read.)
CLI::Validator NamesSomething(const char* what) {
  // CLI11 takes an empty result as acceptance and any other text as the error. The lambda keeps
  // the bare pointer `what`, so callers must pass text that outlives the parser, as the string
  // literals here do.
  return CLI::Validator(
      [what](std::string& text) -> std::string {
        return SplitList(text).empty() ? std::string("needs ") + what + ", not \"" + text + "\"" : std::string();
      },
      "");
}

}  // namespace

// CLI11 keeps references to the fields of `o` and writes to them while parsing, so `o` must stay
// in place until the command line is parsed.
void AddSurveyInputOptions(CLI::App& app, SurveyInputOptions& o) {
  const char* table = "Point tables";
  app.add_flag("--table", o.table,
               "Read the input as a point table (delimited columns) even without a header line; a first line "
               "whose fields are not all numbers makes a table by itself")
      ->group(table);
  app.add_option("--columns", o.columns,
                 "The table's columns in order, as survey programs name them: PENZD (point, easting, northing, "
                 "elevation, code), ENZ, NEZ, with - for a column to pass over; or id,x,y,z,code names, or "
                 "x=East,y=North,z=3 (header names or column numbers)")
      ->type_name("COLS")
      ->check(NamesSomething("the table's columns"))
      ->group(table);
  app.add_option("--delimiter", o.delimiter, "The table's delimiter: comma, semicolon, tab, bar or blank "
                                             "(default: from its first line)")
      ->type_name("D")
      ->group(table);
  app.add_flag("--decimal-comma", o.decimalComma,
               "Numbers have a decimal comma (12,5); by default the mark is taken from the table's numbers")
      ->group(table);
  app.add_option("--code", o.codes, "Keep only the points with one of these codes, as GND,TOP or BRK*: a code is the first word "
                 "of the code column (TREE OAK 18 is TREE), * and ? are wildcards, case does not matter")
      ->type_name("CODES")
      ->check(NamesSomething("at least one code"))
      ->group(table);
  app.add_option("--exclude-code", o.excludeCodes, "Leave out the points with one of these codes, as CTRL,TREE* (matched as --code is)")
      ->type_name("CODES")
      ->check(NamesSomething("at least one code"))
      ->group(table);
  app.add_flag("--skip-bad-rows", o.skipBadRows,
               "Skip the rows that cannot be read (and count them in the summary) instead of stopping at the first")
      ->group(table);
  const char* las = "LAS point clouds";
  app.add_option("--class", o.classes, "Keep the points of these classes, as 2 (ground) or 2,8; all keeps every point "
                                       "(the default)")
      ->type_name("C")
      ->check(NamesSomething("at least one class, or all"))
      ->group(las);
  app.add_option("--return", o.returns, "last keeps only the last return of each pulse; all (the default) every one")
      ->type_name("R")
      ->group(las);
}

// These fields live in o.vector, and any of them being set makes VectorOptionsGiven true; an
// option added here needs its test there too, or RefuseOthers will not notice it.
void AddVectorLayerOptions(CLI::App& app, SurveyInputOptions& o) {
  const char* vector = "GIS vector layers (GeoPackage, Shapefile, GeoJSON, DXF, KML, ...)";
  app.add_option("--layer", o.vector.layer, "The layer to read (default: the first with points)")
      ->type_name("NAME")
      ->group(vector);
  app.add_option("--where", o.vector.where, "An attribute filter, as \"code = 'GND'\"")
      ->type_name("SQL")
      ->group(vector);
  app.add_option("--z-field", o.vector.zField, "The attribute that holds the elevation (default: the geometry's z)")
      ->type_name("NAME")
      ->group(vector);
  app.add_flag("--vertices", o.vector.vertices,
               "Also take every vertex of lines and polygons (digitised contours, breaklines) as a point")
      ->group(vector);
}

// Stores the text as typed; it takes a call such as SetSurveyCrs to resolve it into the WKT that
// the readers look at.
void AddToCrsOption(CLI::App& app, std::string& text) {
  app.add_option("--to-crs", text,
                 "Reproject the survey's points into this projected coordinate system before the build (EPSG:code, "
                 "WKT or a PROJ string): a survey in longitude and latitude cannot be gridded in degrees. The "
                 "points' own system is --crs, else the input's (a LAS file's, a layer's); the database and "
                 "the rasters then carry the new one")
      ->type_name("CRS");
}

// Has to run before SurveyReaderFor and SurveyPiecesFor, which copy the options and choose their
// path by toCrsWkt. An empty text clears the field, meaning not given.
void SetSurveyCrs(SurveyInputOptions& options, const std::string& crs, const std::string& toCrs) {
  options.crsWkt = crs.empty() ? std::string() : CrsWkt(crs);
  options.toCrsWkt = toCrs.empty() ? std::string() : CrsWkt(toCrs);
  // Only the target must be projected. A geographic --crs is accepted here because it is a valid
  // source for a reprojection; ApplyCrs refuses it when there is no target.
  if (!options.toCrsWkt.empty() && !CrsIsProjected(options.toCrsWkt))
    throw Failure("--to-crs gives " + CrsTitle(options.toCrsWkt) + ", which is no projected coordinate system: a grid needs eastings and northings in metres or "
                  "feet; give a projected one, such as the UTM zone of the survey");
}

// An empty PointReader is a valid result: it means a plain coordinate file that needs no step of
// its own around the reading. Misplaced options throw here, before any reading starts.
PointReader SurveyReaderFor(const std::string& path, const SurveyInputOptions& options,
                            std::shared_ptr<SurveyReport> report) {
  switch (SurveyKindOf(path, TableOptionsGiven(options), VectorOptionsGiven(options))) {
    case SurveyKind::Las: {
      RefuseOthers(options, path, SurveyKind::Las);
      LasOptions las = LasOptionsOf(options);
      // keepIdentities is not among the choices LasOptionsOf converts, so it is set separately,
      // before the lambda copies `las`.
      las.keepIdentities = options.keepIdentities;
      return Reporting([path, las](dtmgrid::Progress& progress) { return ReadLas(path, las, progress); }, report, options);
    }
    case SurveyKind::Vector: {
      RefuseOthers(options, path, SurveyKind::Vector);
      VectorOptions vector = options.vector;
      vector.keepIdentities = options.keepIdentities;
      return Reporting([path, vector](dtmgrid::Progress& progress) { return ReadVectorPoints(path, vector, progress); },
                       report, options);
    }
    case SurveyKind::Table: {
      RefuseOthers(options, path, SurveyKind::Table);
      PointTableOptions table = TableOptionsOf(options);
      table.keepIdentities = options.keepIdentities;
      return Reporting(
          [path, table](dtmgrid::Progress& progress) { return ReadPointTableOnAllCores(path, table, progress); }, report,
          options);
    }
    case SurveyKind::Coordinates:
      break;
  }
  // A .laz file that gets this far was not recognised as LAS; without this check it would go on to
  // be read as a coordinate text file. Lower makes .LAZ match as well.
  if (Lower(std::filesystem::path(path).extension().string()) == ".laz")
    throw Failure(path + " is not an uncompressed LAS file");
  RefuseOthers(options, path, SurveyKind::Coordinates);
  // A coordinate file says no coordinate system: only --crs can be one in
  // degrees, refused before anything is read.
  if (options.toCrsWkt.empty() && !options.crsWkt.empty() && CrsIsGeographic(options.crsWkt))
    throw GeographicRefusal(options.crsWkt, true);
  // A reprojection needs the wrapped reader even when no identities are wanted, because ApplyCrs
  // runs only inside Reporting.
  if (!options.keepIdentities && options.toCrsWkt.empty()) return {};
  return Reporting(
      [path, identify = options.keepIdentities](dtmgrid::Progress& progress) {
        PointList list;
        list.points = std::move(ReadSurveyFile(path, progress)).ToVector();
        list.kind = "coordinate file";
        if (!identify) return list;
        list.identities = std::make_shared<PointIdentities>();
        list.identities->placeName = "point";
        list.identities->place.resize(list.points.size());
        // Places count from 1 in reading order: the point at index 0 gets 1, the one at index 2
        // gets 3.
        for (size_t i = 0; i < list.points.size(); ++i) list.identities->place[i] = i + 1;
        return list;
      },
      report, options);
}

// Only LAS files are offered in pieces. For anything else, and when identities are kept or points
// are reprojected, the result is left as default-constructed and the survey has to be read through
// SurveyReaderFor.
BuildOptions::PointPieces SurveyPiecesFor(const std::string& path, const SurveyInputOptions& options,
                                          std::shared_ptr<SurveyReport> report) {
  BuildOptions::PointPieces pieces;
  // Points to reproject are read whole: PROJ turns them before the build
  // sorts them out.
  if (options.keepIdentities || !options.toCrsWkt.empty() ||
      SurveyKindOf(path, TableOptionsGiven(options), VectorOptionsGiven(options)) != SurveyKind::Las)
    return pieces;
  const LasOptions las = LasOptionsOf(options);
  pieces.points = LasRecordCount(path);
  pieces.size = LasReadingSize(path, las);
  pieces.read = [path, las, report, options](ProgressGate& progress, uint64_t pieceBytes, const PointBatch& use) {
    // The budget in bytes becomes a number of whole points, rounded down: room for ten and a half
    // records gives 10. The points themselves go to `use`; the returned list serves here for its
    // coordinate system and report.
    PointList list = ReadLasInPieces(path, las, progress, pieceBytes / sizeof(PointRecord), use);
    // The GeoTIFF keys read, and a system in degrees refused, before the
    // database is written.
    ApplyCrs(list, options, nullptr);
    TakeReport(list, *report);
  };
  return pieces;
}

// Returns quietly for LAS and coordinate files and throws for the rest. Reprojection is checked
// first because it needs all points together whatever the kind of input.
void RefuseMemoryBudget(const std::string& path, const SurveyInputOptions& options) {
  if (!options.toCrsWkt.empty())
    throw Failure("--memory cannot bound the reading of " + EscapeControls(path) + " with --to-crs: the points "
                  "are reprojected all together before the build; leave out --memory, or reproject them first "
                  "and build the result within the budget");
  // Stays null only in the cases that return, so the message below has a name to print.
  const char* kind = nullptr;
  switch (SurveyKindOf(path, TableOptionsGiven(options), VectorOptionsGiven(options))) {
    case SurveyKind::Las: return;
    case SurveyKind::Vector: kind = SurveyReaderOf(SurveyKind::Vector).name; break;
    case SurveyKind::Table: kind = SurveyReaderOf(SurveyKind::Table).name; break;
    case SurveyKind::Coordinates: return;
  }
  throw Failure("--memory cannot bound the reading of " + EscapeControls(path) + ", which is " + kind +
                ": its reader holds all its points in memory. Leave out --memory to read it whole, or give its "
                "points as a coordinate file (number, easting, northing, elevation a line), which is built in "
                "bands within the budget");
}

// The value column matches FigureLine's: the name is padded to 15 characters before a figure,
// which brings its own sign position, and to 16 before plain text, so text and digits start in the
// same column.
void PrintSurveyReport(std::ostream& out, const SurveyReport& report, const Duplicates& duplicates) {
  out << "input           " << EscapeControls(report.kind) << '\n';
  for (const std::string& line : report.lines) out << "                " << EscapeControls(line) << '\n';
  out << "duplicates     " << ShownFigure(static_cast<double>(duplicates.points));
  if (duplicates.points > 0) {
    out << (duplicates.points == 1 ? " point shares its" : " points share their") << " easting and northing with another:";
    for (size_t k = 0; k < duplicates.first.size(); ++k) {
      const auto& [a, b] = duplicates.first[k];
      out << (k == 0 ? " " : "; ") << "points " << a.Id << " and " << b.Id << " at " << ShownNumber(a.X) << ", "
          << ShownNumber(a.Y);
    }
    // The list of pairs can be shorter than the count: with 5 points counted and 3 pairs listed,
    // the line ends in "; ...". The cast keeps the comparison between signed numbers.
    if (duplicates.points > static_cast<int64_t>(duplicates.first.size())) out << "; ...";
  }
  out << '\n';
}

// Searches the finished database for the duplicates, for callers that have not already collected
// them.
void PrintSurveyReport(std::ostream& out, const SurveyReport& report, const PointDatabase& database) {
  PrintSurveyReport(out, report, FindDuplicates(database.Body()));
}

// A lone "-" stands for the standard streams, as is usual on Unix. ShownPath recognises the
// /dev/stdout that OutputPath returns and prints it as "standard output", so the two spellings
// must stay the same.
std::string InputPath(const std::string& path) { return path == "-" ? std::string("/dev/stdin") : path; }
std::string OutputPath(const std::string& path) { return path == "-" ? std::string("/dev/stdout") : path; }

}  // namespace dtm
