#pragma once
// Reading the points of a coordinate file: from the start, side by side on
// several threads when the file allows it, or as a stream when it is a
// pipe or a device.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dtmgrid/Progress.h"
#include "database/PointRecord.h"
#include "database/RecordBlock.h"
#include "survey/TextSlices.h"

namespace dtm {

class FieldReader;
class ProgressGate;

// A database numbers its records in 32 bits and two of them are the header:
// a Failure naming `path` when `count` points would not fit.
void CheckPointCount(size_t count, const std::string& path);

// The points before the terminating group, appended to `points`: the first
// group always, even with point number 0, then every group up to the first
// one whose point number is 0. Nothing behind that group is read. A text
// that ends before it is a Failure naming `path` and the points read; a
// field that is not a number is the reader's Failure, with its line.
void ReadSurveyFromStart(FieldReader& reader, const std::string& path, std::vector<PointRecord>& points,
                         ProgressGate& progress);

// The points of a coordinate file that is not a regular file: a pipe, a
// FIFO, a device, standard input. Its bytes can be read only once and may
// never end (/dev/zero), so it is opened once and read in pieces as they
// arrive, up to the terminating group and no further; memory follows the
// points, not the bytes. The points and failures are those of the same
// bytes in a regular file. A read that waits for the writer reports
// progress now and then, so the user can stop it.
std::vector<PointRecord> ReadStreamSurvey(const std::string& path, ProgressGate& progress);

// How a sliced reading splits its work: the threads, each with a slice of
// the file that starts at a line start, and the bytes a thread reads at a
// time from its slice (a line may straddle two windows; it is carried over
// whole). No thread holds more than its window and the line it is in.
struct SliceOptions {
  int threads = 0;                   // 0: every core
  size_t window = size_t{1} << 20;  // at least 1
};

// Where the list of points ended, for the note about lines left unread.
struct ListEnd {
  uint64_t offset = 0;    // just behind the terminating group
  int64_t line = 0;       // the line of the terminating group, from 1
  int64_t linesAfter = 0; // lines behind it holding anything but blanks
};

// The points before the terminating group, read in slices that start at
// line starts. A first pass counts the lines of every slice, so that each
// slice's points are read straight into their place in one block: no
// slice is copied after the reading, and neither the text nor a second
// copy of the points is ever held. This gives the same points as reading
// the text from its start only when every group stands on a line of its
// own, so the slices are read and then checked: a group that spans lines
// or shares one, a field that is not a number, a point number beyond 32
// bits, a missing terminator or a file that changes under the reading all
// give nullopt, and the caller reads the text from the start, which also
// finds the right line for its messages. `progress`, when given, hears of
// the bytes read and may stop the reading (Cancelled).
struct SlicedSurvey {
  RecordBlock points;
  ListEnd end;
};
std::optional<SlicedSurvey> ReadSurveyInSlices(const SurveyBytes& bytes, const std::string& name,
                                               const SliceOptions& options, ProgressGate* progress = nullptr);

// The same for a text held whole, on `threads` threads; `listEnd`, when
// given, gets the offset just behind the terminating group.
std::optional<std::vector<PointRecord>> ReadRegularSurvey(std::string_view text, const std::string& name,
                                                          int threads, size_t* listEnd = nullptr);

// How the coordinate file at a path is read: the builder's choice, which
// tests change to read every file in slices of small windows.
struct SurveyFileReading {
  uint64_t slicedFrom = uint64_t{4} << 20;  // smaller files are read from the start
  // Slices need more than one thread, unless the threads are given.
  SliceOptions slicing;
};

// The points of the coordinate file at `path`: a pipe or a device as its
// bytes arrive, a large regular file in slices when it reads the same
// that way, anything else, and every file with a problem to report, from
// the start as its bytes arrive. No file is held whole. Failures name the
// file (and the line); a point numbered 0 with lines behind it is noted on
// the platform. Progress is the phase "Reading " and the file's name.
RecordBlock ReadSurveyFile(const std::string& path, dtmgrid::Progress& progress, const SurveyFileReading& how = {});

// The same figures for a file read from its start, whose reader stopped at
// `offset`: the line of the terminating group and the lines behind it.
ListEnd ListEndAt(const SurveyBytes& bytes, uint64_t offset);

}  // namespace dtm
