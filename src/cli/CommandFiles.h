#pragma once
// The files one command reads and writes, judged together before its first
// write. An output is more than its own file: its format writes or removes
// files beside it (an ESRI ASCII grid's .prj, a Shapefile's parts, GDAL's
// .aux.xml, the database's coordinate system file), and an input has files
// that belong to it (a database's coordinate system file, a Shapefile's
// parts). Check() refuses, naming both files,
// - any file of an output that is an input, a file of an input or a file
//   of another output: the same path, or the same file by another name (a
//   link, a hard link, /dev/stdout);
// - any file of an output that cannot be written as CheckOutputPath judges
//   a file (a folder, a read-only file, another user's link in /tmp, ...);
// - an output of another kind over a point database (a DTM text or raster
//   named site.raf), and one over a coordinate system file (a DTM named
//   site.prj), where only a mistake puts it.
#include <string>
#include <utility>
#include <vector>

namespace dtm {

struct RasterOptions;

class CommandFiles {
 public:
  // One file of a set, as messages name it.
  struct File {
    File(std::string path_, std::string what_) : path(std::move(path_)), what(std::move(what_)) {}
    std::string path, what;
    bool checked = true;           // judged as an output (else compared only)
    bool mayBeDatabase = false;    // may replace a point database
    bool mayBeCrs = false;         // may replace a coordinate system file
    std::string hint;              // said after a collision with it
  };

  // A file the command reads; `what` names it in messages ("DTM file").
  void Input(const std::string& path, const std::string& what);
  // A survey, DTM text or raster, which may be a GIS file: with the files
  // its format keeps beside it (a Shapefile's parts, an ASCII grid's .prj,
  // an .aux.xml).
  void GisInput(const std::string& path, const std::string& what);
  // A database the command reads, with its coordinate system file (by its
  // name whether it is there or not, and by its old name when that is the
  // one read).
  void InputDatabase(const std::string& db);

  // A file the command writes, of no format with files beside it.
  void Output(const std::string& path, const std::string& what);
  // A GeoPackage other than contours, with the SQLite journals it removes.
  void GeoPackageOutput(const std::string& path, const std::string& what);
  // A DTM text, with its run record beside it (none for standard output).
  void DtmOutput(const std::string& path);
  // A database, with its coordinate system file, checked as an output when
  // `writesCrs` (and compared with the other files in any case).
  void DatabaseOutput(const std::string& db, bool writesCrs);
  void RasterOutput(const RasterOptions& raster);
  void QualityOutput(const std::string& path);
  void ContourOutput(const std::string& path, const std::string& format);
  // A picture, with its world file and its .aux.xml beside it.
  void PictureOutput(const std::string& path);

  // Throws Failure for the first thing wrong; inputs are judged readable
  // first.
  void Check() const;

 private:
  // A main file (first) and the files beside it.
  using Set = std::vector<File>;
  // An output's .prj that is the coordinate system file of a database beside
  // it, not named in the command: by the old name (site.prj of site.raf),
  // which the database still reads, or of a database without an extension
  // (site.prj of site). Kept like an input's.
  void GuardDatabaseSidecar(const std::string& prj);
  // The files of an output's format beside its main file, into its set.
  void AddSides(Set& set, const std::vector<std::string>& sides);
  void CheckCollision(const Set& output, const File& file, const Set& other, const File& otherFile) const;
  void CheckKind(const Set& output, const File& file) const;

  std::vector<Set> inputs_, outputs_;
};

}  // namespace dtm
