#pragma once
// The paths the windows refuse before they open them: pipes, sockets and
// devices, the files that a file of another kind would destroy, and the
// coordinate system file of the database open.
//
// Pipes, sockets and devices. The command line reads and
// writes them directly, as a script means it to; a window must not: opening
// a pipe waits, with no repaint and no way to cancel, until another program
// opens its other end, and a device such as /dev/zero never ends. So the
// windows refuse such a path, with a message, before they open it.
#include <optional>
#include <string>

namespace dtm {

// "a pipe", "a socket" or "a device" when `path` (links followed) is one;
// nothing for a regular file, a folder (the engine names that itself), or a
// path that is not there.
std::optional<std::string> NonRegularFileKind(const std::string& path);

// The message refusing `path`, which is the `role` ("DTM file", "database
// file") and `kind` of NonRegularFileKind, for a command that would read it
// (`reading`) or write it; `instead`, when given, says where to choose another.
std::string NonRegularFileRefusal(const std::string& role, const std::string& path, const std::string& kind,
                               bool reading, const std::string& instead);

// "a point database" or "a coordinate system file" when `path` is one
// (by its first bytes), which a file of another kind written there only by
// mistake would destroy: the command line refuses the same.
std::optional<std::string> KeptFileKind(const std::string& path);

// The coordinate system file `database` reads (under its old name too, when
// that is the one read), which the windows must not write over; empty when
// there is none, or when it is another user's file that is never read.
std::string CrsSidecarInUse(const std::string& database);

}  // namespace dtm
