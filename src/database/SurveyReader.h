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

#include "database/PointRecord.h"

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

// The points before the terminating group, read by `threads` threads from
// slices of the text that start at line starts. This gives the same points
// as reading the text from its start only when every group stands on a
// line of its own, so the slices are read and then checked: a group that
// spans lines or shares one, a field that is not a number, a point number
// beyond 32 bits or a missing terminator all give nullopt, and the caller
// reads the text from the start, which also finds the right line for its
// messages.
// `listEnd`, when given, gets the offset just behind the terminating group.
std::optional<std::vector<PointRecord>> ReadRegularSurvey(std::string_view text, const std::string& name,
                                                          int threads, size_t* listEnd = nullptr);

// The lines behind `listEnd` that hold anything but blanks: what a point
// numbered 0 before the end of a coordinate file leaves unread.
int64_t LinesAfter(std::string_view text, size_t listEnd);

}  // namespace dtm
