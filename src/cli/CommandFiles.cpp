#include "cli/CommandFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "formats/RunRecord.h"
#include "cli/CliCommon.h"
#include "database/OutOfCoreOpening.h"
#include "gis/Contours.h"
#include "gis/Crs.h"
#include "gis/RasterWriter.h"
#include "picture/Picture.h"
#include "base/Failure.h"
#include "base/SafeFile.h"
#include "base/WktText.h"

namespace dtm {

namespace {

std::string LowerExtension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return extension;
}

bool IsPrj(const std::string& path) { return LowerExtension(path) == ".prj"; }

// What a message says of a file beside a main one.
std::string SideWhat(const std::string& side) {
  if (IsPrj(side)) return "its coordinate system file";
  if (side.ends_with(".aux.xml")) return "its .aux.xml";
  if (side.ends_with(".ovr")) return "its overviews";
  if (side.ends_with(".msk")) return "its mask";
  if (side.ends_with("-wal") || side.ends_with("-shm") || side.ends_with("-journal")) return "its SQLite journal";
  return "a part of it";
}

// "the raster site.asc is" or "the raster site.asc writes site.prj beside
// it (its coordinate system file), which is".
std::string OutputPhrase(const std::string& mainWhat, const std::string& mainPath, const std::string& path,
                         const std::string& what, bool isMain) {
  if (isMain) return "the " + mainWhat + " " + mainPath + " is";
  return "the " + mainWhat + " " + mainPath + " writes " + path + " beside it (" + what + "), which is";
}

// The old name of the database's coordinate system file, when that is the
// one the database reads.
std::optional<CommandFiles::File> OldSidecarInUse(const std::string& db) {
  const std::string old = OldCrsSidecarPath(db);
  struct stat info {};
  if (old == db || ::stat(CrsSidecarPath(db).c_str(), &info) == 0 || ::stat(old.c_str(), &info) != 0)
    return std::nullopt;
  CommandFiles::File file{old, "coordinate system file"};
  file.hint = " (by the name older versions gave it; rename it to " + CrsSidecarPath(db) +
              ", a name out of the way of files named like the database)";
  return file;
}

}  // namespace

void CommandFiles::Input(const std::string& path, const std::string& what) { inputs_.push_back({{path, what}}); }

void CommandFiles::GisInput(const std::string& path, const std::string& what) {
  Set set{{path, what}};
  std::vector<std::string> sides;
  const std::string extension = LowerExtension(path);
  if (extension == ".shp") sides = ContourSideFiles(path, "ESRI Shapefile");
  else if (extension == ".asc") sides = RasterSideFiles(path, "AAIGrid");
  else sides = RasterSideFiles(path, "GTiff");
  for (const std::string& side : sides) {
    File file{side, IsPrj(side) ? "coordinate system file" : side.ends_with(".aux.xml") ? ".aux.xml" : "part"};
    set.push_back(file);
  }
  inputs_.push_back(std::move(set));
}

void CommandFiles::InputDatabase(const std::string& db) {
  Set set{{db, "database"}};
  set.push_back({CrsSidecarPath(db), "coordinate system file"});
  if (const std::optional<File> old = OldSidecarInUse(db)) set.push_back(*old);
  inputs_.push_back(std::move(set));
}

void CommandFiles::GuardDatabaseSidecar(const std::string& prj) {
  // A database without an extension (site) has site.prj by its current
  // name, one named .raf (site.raf) by its old name, while it reads that.
  // Databases of other names are inputs where their system matters.
  const std::string stem = std::filesystem::path(prj).replace_extension().string();
  if (CrsSidecarPath(stem) == prj && IsPointDatabaseFile(stem))
    inputs_.push_back({{stem, "database"}, {prj, "coordinate system file"}});
  const std::string db = stem + ".raf";
  if (!IsPointDatabaseFile(db)) return;
  if (const std::optional<File> old = OldSidecarInUse(db)) inputs_.push_back({{db, "database"}, *old});
}

void CommandFiles::Output(const std::string& path, const std::string& what) { outputs_.push_back({{path, what}}); }

void CommandFiles::GeoPackageOutput(const std::string& path, const std::string& what) {
  Set set{{path, what}};
  AddSides(set, GeoPackageSideFiles(path));
  outputs_.push_back(std::move(set));
}

void CommandFiles::DtmOutput(const std::string& path) {
  Set set{{path, "DTM file"}};
  if (KeepsRunRecord(path)) set.push_back({RunRecordPath(path), "its run record"});
  outputs_.push_back(std::move(set));
}

void CommandFiles::DatabaseOutput(const std::string& db, bool writesCrs) {
  File main{db, "database"};
  main.mayBeDatabase = true;
  File sidecar{CrsSidecarPath(db), "its coordinate system file"};
  sidecar.checked = writesCrs;
  sidecar.mayBeCrs = true;
  outputs_.push_back({main, sidecar});
}

void CommandFiles::AddSides(Set& set, const std::vector<std::string>& sides) {
  for (const std::string& side : sides) {
    File file{side, SideWhat(side)};
    // An output's own .prj is a coordinate system file to replace.
    file.mayBeCrs = IsPrj(side);
    set.push_back(file);
    if (IsPrj(side)) GuardDatabaseSidecar(side);
  }
}

void CommandFiles::RasterOutput(const RasterOptions& raster) {
  Set set{{raster.path, "raster"}};
  // An unknown format is the raster writer's to name.
  if (const std::optional<std::string> driver = RasterFormatOf(raster.path, raster.format)) {
    AddSides(set, RasterSideFiles(raster.path, *driver));
  }
  outputs_.push_back(std::move(set));
}

void CommandFiles::QualityOutput(const std::string& path) {
  Set set{{path, "quality map"}};
  AddSides(set, RasterSideFiles(path, "GTiff"));
  outputs_.push_back(std::move(set));
}

void CommandFiles::ContourOutput(const std::string& path, const std::string& format) {
  Set set{{path, "contour file"}};
  if (const std::optional<std::string> driver = ContourFormatOf(path, format)) {
    AddSides(set, ContourSideFiles(path, *driver));
  }
  outputs_.push_back(std::move(set));
}

void CommandFiles::PictureOutput(const std::string& path) {
  const PictureSidecarNames sides = PictureSidecars(path);
  outputs_.push_back({{path, "picture"}, {sides.worldFile, "its world file"}, {sides.crsFile, SideWhat(sides.crsFile)}});
}

void CommandFiles::CheckCollision(const Set& output, const File& file, const Set& other,
                                  const File& otherFile) const {
  if (!SamePlace(file.path, otherFile.path)) return;
  const bool isMain = &file == &output.front(), otherMain = &otherFile == &other.front();
  std::string message = OutputPhrase(output.front().what, output.front().path, file.path, file.what, isMain);
  if (otherMain) {
    message += " the " + otherFile.what + " itself; writing it would destroy the " + otherFile.what;
  } else {
    // "its coordinate system file" of an output reads "the coordinate
    // system file of the database site.raf" here.
    std::string what = otherFile.what.starts_with("its ") ? otherFile.what.substr(4) : otherFile.what;
    message += " the " + what + " " + otherFile.path + " of the " + other.front().what + " " + other.front().path +
               otherFile.hint + "; writing it would destroy that file";
  }
  throw Failure(message);
}

void CommandFiles::CheckKind(const Set& output, const File& file) const {
  const bool isMain = &file == &output.front();
  const std::string phrase = OutputPhrase(output.front().what, output.front().path, file.path, file.what, isMain);
  if (!file.mayBeDatabase && IsPointDatabaseFile(file.path))
    throw Failure(phrase + " a point database; writing it would destroy the database. Name another file");
  if (!file.mayBeCrs && IsCrsFile(file.path))
    throw Failure(phrase + " a coordinate system file; writing it would destroy it. Name another file");
}

void CommandFiles::Check() const {
  for (const Set& input : inputs_) RequireReadableFile(input.front().path, input.front().what);
  // The main files first, so that the plain case (a DTM named like the
  // database) says what it always said.
  for (const bool mainsOnly : {true, false}) {
    for (size_t o = 0; o < outputs_.size(); ++o) {
      const Set& output = outputs_[o];
      for (const File& file : output) {
        const bool isMain = &file == &output.front();
        if (mainsOnly && !isMain) continue;
        for (const Set& input : inputs_)
          for (const File& inputFile : input)
            if (!mainsOnly || &inputFile == &input.front()) CheckCollision(output, file, input, inputFile);
        // An output is compared with those named before it (and its own
        // files with each other), and named as the one that collides.
        for (size_t other = 0; other <= o; ++other)
          for (const File& otherFile : outputs_[other])
            if ((other < o || &otherFile < &file) && (!mainsOnly || &otherFile == &outputs_[other].front()))
              CheckCollision(output, file, outputs_[other], otherFile);
      }
    }
  }
  for (const Set& output : outputs_) {
    for (const File& file : output) {
      if (!file.checked) continue;
      if (&file == &output.front()) {
        CheckOutputPath(file.path);
      } else {
        // A message that names the file beside the output says whose it is.
        try {
          CheckOutputPath(file.path);
        } catch (const Failure& failure) {
          throw Failure("the " + output.front().what + " " + output.front().path + " writes " + file.path +
                        " beside it (" + file.what + "): " + failure.what());
        }
      }
      CheckKind(output, file);
    }
  }
}

}  // namespace dtm
