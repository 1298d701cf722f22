#pragma once
// Surveyed points, and reading them from a file.
//
// A survey is a list of points: a point number, an easting, a northing and
// an elevation each. The library reads it from a coordinate file (number,
// easting, northing, elevation a point, ended by a 0 group), a point table
// with a header line (CSV, semicolons, tabs) or a LAS point cloud; the GIS
// library (dtmgrid/gis/Gis.h) reads GIS vector layers too. Every reader
// gives the same list the equivalent coordinate file gives, so a database
// built from it is the same, byte for byte.
#include <cstdint>
#include <string>
#include <vector>

#include "dtmgrid/Progress.h"

namespace dtmgrid {

struct Point {
  int32_t id = 0;             // the point number
  double x = 0, y = 0, z = 0;  // easting, northing, elevation
};

// How a point table is read. The defaults read a table whose first line is
// a header naming its columns (id, x, y, z, code or their kin).
struct TableOptions {
  bool table = false;       // a table even without a header line
  std::string columns;      // "PENZD", "ENZ", "id,x,y,z,code", "x=East,y=North,z=3"; empty: from the header
  std::string delimiter;    // "comma", "semicolon", "tab", "bar", "blank" or the character; empty: from the first line
  bool decimalComma = false;
  std::string codes;         // keep only these codes: "GND,TOP,BRK*"
  std::string excludeCodes;  // leave these out: "CTRL,TREE*"
  bool skipBadRows = false;  // count the rows that cannot be read instead of stopping at the first
};

// How a LAS point cloud is read.
struct LasOptions {
  std::string classes;  // "2" (ground), "2,8"; empty or "all": every class
  std::string returns;  // "last" keeps the last return of each pulse; empty or "all": every one
};

struct SurveyRequest {
  std::string path;  // "/dev/stdin" for standard input (read as a coordinate file, or a table with `table`)
  TableOptions table;
  LasOptions las;
  // ReadSurvey: keep each point's name as the file writes it and its code
  // (a table's, a layer's code field) or its class (LAS), in Survey::names,
  // codes and classes.
  bool keepIdentities = false;
};

struct Survey {
  std::vector<Point> points;  // in the order the file holds them
  // The kind of input as a user names it: "coordinate file", "point table
  // (semicolons, decimal commas)", "LAS 1.4, point format 6".
  std::string kind;
  std::string crsWkt;  // the input's own coordinate system as WKT; empty: it says none
  // What the reading did, one line each (the columns used, points skipped
  // by code or class), and what the caller most likely did not mean (a
  // code that matches no point).
  std::vector<std::string> report, warnings;
  int64_t skippedByFilter = 0;  // by code, class or return
  int64_t skippedRows = 0;      // rows that could not be read (skipBadRows)
  // With keepIdentities, one entry a point where the reader has them (else
  // empty): the name ("R2410"), the code, the LAS class.
  std::vector<std::string> names, codes;
  std::vector<uint8_t> classes;
};

// Reads the survey at request.path, telling its kind by its bytes (LAS by
// its signature, a table by a header line or the table options, anything
// else as a coordinate file). Throws Failure naming the file, the line and
// the field at fault, Cancelled when `progress` asks to stop.
Survey ReadSurvey(const SurveyRequest& request, Progress& progress);

}  // namespace dtmgrid
