// dtmgrid report SURVEY --out report.html|report.pdf [--cell SIZE|proposed] [--method M] [--breaklines FILE] [survey reader options]
//
// The report runs the very commands a user would (dtm, info, validate,
// render, contours) in-process on files of a private temporary folder, and
// puts their summaries, tables and pictures in one document: its figures
// are the commands' own, never computed a second time.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "base/Failure.h"
#include "base/Printable.h"
#include "base/SafeFile.h"
#include "cli/CliCommon.h"
#include "cli/CommandFiles.h"
#include "cli/CommandRegistry.h"
#include "cli/ResidualsFile.h"
#include "cli/RunCli.h"
#include "cli/SurveyInput.h"
#include "picture/Picture.h"
#include "picture/Report.h"

#ifndef DTM_VERSION
// Used when the build defines no version; the text appears in the report's opening paragraph and
// in its Program section.
#define DTM_VERSION "0.1.0"
#endif

namespace dtm {

namespace {

// Works on its own copy of the text. The unsigned char parameter keeps tolower defined for bytes
// above 127.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// One field after another of a CSV line, quotes undone.
std::vector<std::string> CsvFields(const std::string& line) {
  // Starting with one empty field keeps fields.back() valid throughout and makes the count one
  // more than the number of separating commas: "a,,b" gives "a", "" and "b", and an empty line
  // gives one empty field.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // A doubled quote inside quotes stands for one quote, and ++i steps over the second. It has
      // to be tested before the closing quote: "a ""b"", c" then reads as the single field a "b",
      // c, where its comma does not separate.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') fields.back() += '"', ++i;
      else if (c == '"') quoted = false;
      else fields.back() += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c != '\r') {
      // Outside quotes a carriage return is dropped, so a line ending in CR LF does not leave one
      // on its last field.
      fields.back() += c;
    }
  }
  return fields;
}

// A figure of a summary's "name  value" line, as info prints it.
std::optional<double> SummaryFigure(const std::string& text, const std::string& name) {
  // The name must open the line and be followed by a blank, so asking for "Zmin" does not match a
  // longer word that begins the same way. strtod skips the padding, so "Zmin    12.5" gives 12.5;
  // the first matching line wins.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(name + " ", 0) == 0) return std::strtod(line.c_str() + name.size(), nullptr);
  return std::nullopt;
}

// About ten levels over the range, at 1, 2 or 5 times a power of ten.
double ContourInterval(double low, double high) {
  const double range = high - low;
  // Written as a negation so that NaN is caught along with a zero or negative range. Such input
  // gets interval 1, since the logarithm below needs a positive, finite number.
  if (!(range > 0) || !std::isfinite(range)) return 1;
  // For elevations 100 to 137 the range is 37, rough is 3.7 and power is 1; steps 1 and 2 are too
  // small, so the interval is 5. For a range of 80 rough is 8, no step reaches it, and the last
  // line returns 10.
  const double rough = range / 10, power = std::pow(10.0, std::floor(std::log10(rough)));
  for (double step : {1.0, 2.0, 5.0})
    if (step * power >= rough) return step * power;
  return 10 * power;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    // A word that is empty or holds blanks or characters a shell treats specially is put in single
    // quotes, so my survey.txt is shown as 'my survey.txt' and stays visibly one argument.
    const bool plain = !word.empty() && word.find_first_of(" \t\n'\"\\$`*?;&|<>()") == std::string::npos;
    line += (line.empty() ? "" : " ") + (plain ? word : "'" + word + "'");
  }
  return line;
}

// The summary's lines but those that name the private folder's files.
std::string WithoutLinesNaming(const std::string& text, const std::string& folder) {
  // Drops whole lines, not just the path in them: the temporary files mean nothing to the report's
  // reader. Each line kept ends in a line feed, even if the last one had none.
  std::istringstream lines(text);
  std::string kept;
  for (std::string line; std::getline(lines, line);)
    if (line.find(folder) == std::string::npos) kept += line + "\n";
  return kept;
}

// validate's table as rows of cells (its columns are two blanks or more
// apart, the recommended row marked "*"), and the lines after it.
struct ValidationText {
  // The first row is the heading, widened by a "*" column for the mark.
  std::vector<std::vector<std::string>> rows;
  std::string after;
};
ValidationText SplitValidationTable(const std::string& text) {
  ValidationText split;
  std::istringstream lines(text);
  bool inTable = true;
  for (std::string line; std::getline(lines, line);) {
    // A table row has two blanks in a row somewhere and does not begin with "recommended". The
    // first line that fails this ends the table for good: later lines go to `after` even if they
    // hold double blanks.
    if (inTable && !line.empty() && line.find("  ") != std::string::npos && line.rfind("recommended", 0) != 0) {
      std::vector<std::string> cells;
      size_t at = line.find_first_not_of(' ');
      while (at != std::string::npos) {
        // Only a run of two or more blanks ends a cell, so a single blank stays inside it: "mean
        // error  0.52  *" gives "mean error", "0.52" and "*".
        size_t end = line.find("  ", at);
        cells.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? end : line.find_first_not_of(' ', end);
      }
      // The heading has already gained its "*" cell, so a row without the mark is one cell short
      // and gets an empty one. A heading of four cells is stored as five; an unmarked row of four
      // is filled up to five, and the marked row has five already.
      if (!split.rows.empty() && cells.size() + 1 == split.rows.front().size()) cells.push_back("");
      if (split.rows.empty()) cells.push_back("*");
      split.rows.push_back(cells);
    } else {
      inTable = false;
      split.after += line + "\n";
    }
  }
  return split;
}

// Describe gathers the options, most of them as plain text to pass on. Run turns them into command
// lines, runs each through Sub, and builds a ReportDocument from the texts returned and the files
// left in the temporary folder. The steps depend on each other, so their order matters: dtm must
// run before info, render, contours and volume, which read what it writes.
class ReportCommand : public Command {
 public:
  void Describe(CLI::App& app) override {
    app.add_option("SURVEY", survey_, kSurveyInputHelp)->required();
    app.add_option("--out", out_, "The report to write: HTML (.html, its pictures inside it) or PDF (.pdf); an "
                                  "existing file is replaced only when the report is complete")
        ->type_name("OUT.html|OUT.pdf")
        ->required();
    app.add_option("--cell", cell_, "Grid cell size, a positive number, or \"proposed\" (the default) for the size "
                                    "the survey suggests; the validation compares exponents on this grid")
        ->type_name("SIZE")
        ->default_str("proposed");
    // Handed to dtm as they are, which checks them.
    for (const char* name : {"--method", "--exponent", "--breaklines"})
      app.add_option(name, gridOptions_[name], std::string("As dtm ") + name)->type_name("VALUE");
    // Handed to dtm and validate, the survey's readers.
    for (const char* name : {"--columns", "--delimiter", "--code", "--exclude-code", "--class", "--return", "--layer",
                             "--where", "--z-field", "--crs", "--to-crs"})
      app.add_option(name, readerOptions_[name], std::string("As dtm ") + name)->type_name("VALUE");
    // Handed to volume, with the DTM as BASE: cut and fill against a level or
    // a design surface, per polygon of a boundary, and the control check.
    app.add_option("--level", volumeOptions_["--level"], "Cut and fill against a level plane at Z (as volume --level)")
        ->type_name("Z");
    // Kept apart from volumeOptions_ because volume takes it as a positional argument, not as a
    // named option.
    app.add_option("--top", top_, "Cut and fill against this design surface, a DTM text or raster (volume's TOP)")
        ->type_name("FILE");
    for (const char* name : {"--boundary", "--boundary-name", "--control"})
      app.add_option(name, volumeOptions_[name], std::string("As volume ") + name)->type_name("VALUE");
    app.add_option("--control-code", controlCode_,
                   "The control points are the survey's points of this code (volume --control-code with --survey "
                   "SURVEY); --exclude-code leaves them out of the grid")
        ->type_name("CTRL");
    for (const char* name : {"--table", "--decimal-comma", "--skip-bad-rows", "--vertices"})
      app.add_flag(name, readerFlags_[name], std::string("As dtm ") + name);
    app.footer(
        "The report holds the inputs (the survey's kind, points, codes and what was skipped), the database's and\n"
        "the grid's figures, the shaded relief with its contours, the quality map (the distance from each node to\n"
        "the nearest point), the cross-validation table with its recommendation and the ten largest residuals\n"
        "with the points' names and codes, the program's version and the command line.\n"
        "Example:\n  dtmgrid report survey.txt --cell 10 --out survey-report.html");
  }

  void Run(CliContext& context) override {
    // Taken before the first Sub call, which runs further command lines in this same process.
    const std::vector<std::string> commandLine = OutermostCommandLine();
    const std::string extension = Lower(std::filesystem::path(out_).extension().string());
    const bool pdf = extension == ".pdf";
    // Checked before any work, so a wrong name fails at once and not after the whole survey has
    // been processed. The extension is compared in lower case, and .htm is accepted as HTML too.
    if (!pdf && extension != ".html" && extension != ".htm")
      throw Failure("the report " + out_ + " must end in .html or .pdf, which says its format");
    CommandFiles files;
    files.GisInput(InputPath(survey_), "coordinate file");
    files.Output(out_, "report");
    files.Check();

    // Lives until Run returns, because the pictures, contours and residuals are read back from it
    // while the document is being put together.
    PrivateFolder temp(TemporaryFolder(), "dtmgrid-report-");
    // The private folder is locked while it lives (so that no other run
    // clears it away); the commands put their files in place in one of its own.
    const std::filesystem::path folder = std::filesystem::path(temp.Path()) / "work";
    std::filesystem::create_directory(folder);
    const std::string dtm = (folder / "site.dtm").string(), db = (folder / "site.raf").string(),
                      quality = (folder / "quality.tif").string(), residuals = (folder / "residuals.csv").string(),
                      relief = (folder / "relief.png").string(), qualityPicture = (folder / "quality.png").string(),
                      contours = (folder / "contours.geojson").string();
    // Only options that were given are passed on; an empty value counts as not given. The same
    // words go to dtm and to validate, so both read the survey in the same way.
    std::vector<std::string> reader;
    for (const auto& [name, value] : readerOptions_)
      if (!value.empty()) reader.insert(reader.end(), {name, value});
    for (const auto& [name, on] : readerFlags_)
      if (on) reader.push_back(name);

    // Makes the three files the later steps need: the grid, the point database and the quality
    // raster. cell_ goes through as text, so "proposed" is left for dtm to resolve.
    std::vector<std::string> dtmLine{"dtm", survey_, dtm, "--db", db, "--quality", quality, "--cell", cell_};
    for (const auto& [name, value] : gridOptions_)
      if (!value.empty()) dtmLine.insert(dtmLine.end(), {name, value});
    dtmLine.insert(dtmLine.end(), reader.begin(), reader.end());
    const std::string dtmText = Sub(context, "building the database and the grid", dtmLine);
    // Serves twice: printed whole under "Point database", and searched below for Zmin and Zmax.
    const std::string infoText = Sub(context, "reading the database's figures", {"info", db});
    // validate reads the survey itself, not the database, and so needs the reader options again.
    // Its residuals file is the source of the "Ten largest residuals" table.
    std::vector<std::string> validateLine{"validate", survey_, "--cell", cell_, "--residuals", residuals};
    validateLine.insert(validateLine.end(), reader.begin(), reader.end());
    const std::string validateText = Sub(context, "cross-validating", validateLine);
    Sub(context, "drawing the relief", {"render", dtm, relief, "--db", db, "--width", "1200"});
    // A figure that is not found counts as 0; if both are missing the range is 0 and
    // ContourInterval falls back to 1.
    const double interval = ContourInterval(SummaryFigure(infoText, "Zmin").value_or(0),
                                            SummaryFigure(infoText, "Zmax").value_or(0));
    char intervalText[32];
    // The same text goes to the contours command and into the picture's caption, so the two cannot
    // disagree. Ten digits leave out rounding noise from the power of ten.
    std::snprintf(intervalText, sizeof intervalText, "%.10g", interval);
    // RFC7946=NO is a GDAL GeoJSON setting that keeps the lines in the grid's own coordinates
    // instead of longitude and latitude. DrawLinesOnPicture needs that, since it places them by
    // the relief's world file.
    Sub(context, "tracing the contours", {"contours", dtm, contours, "--interval", intervalText, "--db", db, "--co", "RFC7946=NO"});
    std::string volumeText;
    // volume runs only when there is something to compare the grid with: a design surface, a level
    // or control points. Otherwise volumeText stays empty and its section is left out of the
    // report.
    if (!top_.empty() || !volumeOptions_["--level"].empty() || !volumeOptions_["--control"].empty() ||
        !controlCode_.empty()) {
      std::vector<std::string> volumeLine{"volume", dtm};
      // TOP is positional and has to follow BASE directly, ahead of the named options.
      if (!top_.empty()) volumeLine.push_back(top_);
      volumeLine.insert(volumeLine.end(), {"--db", db});
      for (const auto& [name, value] : volumeOptions_)
        if (!value.empty()) volumeLine.insert(volumeLine.end(), {name, value});
      if (!controlCode_.empty()) volumeLine.insert(volumeLine.end(), {"--control-code", controlCode_, "--survey", survey_});
      volumeText = Sub(context, "measuring the volumes and checking the control points", volumeLine);
    }
    // Band 2 holds the distance to the nearest point, which is what the caption in the document
    // describes.
    Sub(context, "drawing the quality map", {"render", quality, qualityPicture, "--band", "2", "--width", "1200"});

    // The survey's report closes the dtm summary and the validate table
    // alike: the table is validate's text up to it.
    const std::string surveyMarker = "input ";
    // Searching with the line feed in front finds the marker only at the start of a line. The cut
    // keeps that line feed with the first part: "cells 10\ninput a\n" splits into "cells 10\n" and
    // "input a\n". Without a marker the whole text counts as the grid's part.
    const size_t surveyAt = dtmText.find("\n" + surveyMarker);
    const std::string gridPart = surveyAt == std::string::npos ? dtmText : dtmText.substr(0, surveyAt + 1);
    const std::string surveyPart = surveyAt == std::string::npos ? std::string() : dtmText.substr(surveyAt + 1);
    // validate's copy of the survey lines is dropped here, because the Inputs section already
    // shows them from dtm's summary.
    const size_t tableEnd = validateText.find("\n" + surveyMarker);
    const std::string table = tableEnd == std::string::npos ? validateText : validateText.substr(0, tableEnd + 1);

    ReportDocument document;
    document.title = "Survey report: " + std::filesystem::path(survey_).filename().string();
    using Kind = ReportBlock::Kind;
    // For blocks that are text alone. Tables and pictures are pushed directly, since they also
    // fill the rows or the picture bytes.
    auto add = [&](Kind kind, std::string text) { document.blocks.push_back({kind, std::move(text), {}, {}}); };
    add(Kind::Paragraph, "Made by dtmgrid " + std::string(DTM_VERSION) + " from " + survey_ + ".");
    add(Kind::Heading, "Inputs");
    add(Kind::Preformatted, "survey          " + survey_ + "\n" + surveyPart);
    add(Kind::Heading, "Point database");
    add(Kind::Preformatted, infoText);
    add(Kind::Heading, "Grid");
    add(Kind::Preformatted, WithoutLinesNaming(gridPart, folder.string()));
    add(Kind::Heading, "Relief");
    // The picture block holds the finished bytes, not a path, so the document does not depend on
    // the temporary files once it is built.
    document.blocks.push_back({Kind::Picture, "Shaded relief with contours every " + std::string(intervalText) +
                                                  " (elevation units)", {},
                               DrawLinesOnPicture(ReadWholeFile(relief), ReadWholeFile(PictureSidecars(relief).worldFile),
                                                  ReadWholeFile(contours))});
    add(Kind::Heading, "Quality");
    document.blocks.push_back({Kind::Picture,
                               "Distance from each node to the nearest point; empty where a node's search block "
                               "holds no point", {}, ReadWholeFile(qualityPicture)});
    add(Kind::Heading, "Cross-validation");
    add(Kind::Paragraph, "Each point estimated from the others as the grid estimates a node; residual = estimate - "
                         "elevation. The recommended row is marked *.");
    // The text here is already cut before the survey lines, so `after` holds just the
    // recommendation and what follows it.
    const ValidationText validation = SplitValidationTable(table);
    document.blocks.push_back({Kind::Table, {}, validation.rows, {}});
    add(Kind::Preformatted, validation.after);
    add(Kind::Heading, "Ten largest residuals");
    document.blocks.push_back({Kind::Table, {}, LargestResiduals(ReadWholeFile(residuals), 10), {}});
    if (!volumeText.empty()) {
      add(Kind::Heading, "Volumes and control check");
      add(Kind::Preformatted, WithoutLinesNaming(volumeText, folder.string()));
    }
    add(Kind::Heading, "Program");
    add(Kind::Preformatted, "dtmgrid " + std::string(DTM_VERSION) + "\ncommand line: " + Joined(commandLine) + "\n");

    std::string bytes;
    if (pdf) {
      // The session is held through ReportPdf and ends with this block, before the report is
      // written.
      PictureSession session;
      bytes = ReportPdf(document);
    } else {
      bytes = ReportHtml(document);
    }
    // Opened only when the complete bytes exist, so a failure in an earlier step leaves an
    // existing report as it was. Commit comes last: if Write throws, the replacement does not take
    // place.
    ReplacementFile file(out_);
    file.Write(bytes.data(), bytes.size());
    file.Commit();
    context.written.push_back("the report " + EscapeControls(out_));
    context.streams.out << "report written to " << std::filesystem::absolute(out_).string() << '\n';
  }

 private:
  // Runs one of the commands in-process; its output is the text returned,
  // its failure this one's.
  std::string Sub(CliContext& context, const std::string& what, std::vector<std::string> words) const {
    // RunCli expects the program's name as the first argument, as main would receive it.
    words.insert(words.begin(), "dtmgrid");
    words.push_back("--quiet");
    std::vector<const char*> argv;
    // argv points into the strings of `words`, so `words` must not change between here and the
    // RunCli call.
    for (const std::string& word : words) argv.push_back(word.c_str());
    // An empty input stream: a command that tries to read from it meets the end at once instead of
    // waiting for the user.
    std::istringstream in;
    std::ostringstream out, err;
    const CliStreams streams{in, out, err, false, false, -1, -1, {}};
    // Names the step only when the error stream is not a terminal, and flushes so that a log shows
    // the step while it is still running.
    if (!context.streams.errIsTerminal) context.streams.err << "report: " << what << '\n' << std::flush;
    const int code = RunCli(static_cast<int>(argv.size()), argv.data(), streams);
    if (code != 0) {
      // The command's first line says what is wrong; a usage hint after it
      // would name the inner command, not this one.
      std::string message = err.str();
      // With no line feed, find returns npos and the whole message is kept. "dtmgrid: no points"
      // followed by a hint ends as "the report stopped while cross-validating: no points".
      message = message.substr(0, message.find('\n'));
      const std::string prefix = "dtmgrid: ";
      if (message.rfind(prefix, 0) == 0) message.erase(0, prefix.size());
      throw Failure("the report stopped while " + what + ": " + message);
    }
    return out.str();
  }

  // The `count` rows of the residuals file whose residual is largest in size.
  static std::vector<std::vector<std::string>> LargestResiduals(const std::string& csv, size_t count) {
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);  // the header
    std::vector<std::pair<double, std::vector<std::string>>> rows;
    while (std::getline(lines, line)) {
      std::vector<std::string> f = CsvFields(line);
      // Columns are found by position, in the order ResidualsCsv writes them: nine in all, with
      // the residual at index 5, left empty for a point that has no estimate.
      if (f.size() < 9 || f[5].empty()) continue;  // not estimated
      // The size without its sign is the sort key, so -0.8 ranks above 0.5; the row itself keeps
      // the sign.
      rows.push_back({std::fabs(std::strtod(f[5].c_str(), nullptr)), f});
    }
    // Keeps the middle iterator of partial_sort within the rows when there are fewer than `count`.
    // With none, the table is the heading alone.
    const size_t shown = std::min(count, rows.size());
    std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(shown), rows.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::vector<std::string>> table{
        {"name", "code", "in file", "easting", "northing", "elevation", "estimate", "residual"}};
    // Rounds for display: "0.12345" with 3 digits becomes "0.123". The other columns keep the text
    // of the file.
    auto figure = [](const std::string& text, int digits) {
      char out[40];
      std::snprintf(out, sizeof out, "%.*f", digits, std::strtod(text.c_str(), nullptr));
      return std::string(out);
    };
    for (size_t i = 0; i < shown; ++i) {
      const std::vector<std::string>& f = rows[i].second;
      // Puts name, code and place (6 to 8) ahead of the coordinates (1 to 3), to match the heading
      // above; the database's point number in column 0 is left out.
      table.push_back({f[6], f[7], f[8], f[1], f[2], f[3], figure(f[4], 3), figure(f[5], 3)});
    }
    return table;
  }

  std::string survey_, out_, cell_ = "proposed", top_, controlCode_;
  // Keyed by option name, so each entry can be passed on as it stands. CLI11 holds references to
  // the values, which stay valid because adding to a std::map does not move its entries.
  std::map<std::string, std::string> gridOptions_, readerOptions_, volumeOptions_;
  std::map<std::string, bool> readerFlags_;
};

}  // namespace

std::unique_ptr<Command> MakeReportCommand() { return std::make_unique<ReportCommand>(); }

}  // namespace dtm
