/*
 * Translates between the public dtmgrid types and the engine's own, in both directions. A job runs
 * on a LibraryFront, whose platform collects the engine's messages while it works; its Front then
 * passes the Outcome to Require, which hands the messages on as notices or joins them into the
 * text of an exception. Requests are checked and converted to engine methods here, and public
 * sinks are wrapped so that the engine can write to them.
 */
#include "library/Bridge.h"
#include "interactive/Outcome.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cmath>

#include "base/Numbers.h"
#include "base/Printable.h"
#include "grid/ExponentList.h"
#include "grid/NeighbourGathering.h"
#include "interactive/ProgramState.h"
#include "base/Guarded.h"
#include "database/PointDatabase.h"

namespace dtm::library {

std::string ProgressPlatform::InputBox(const std::string&, const std::string&, int32_t, int32_t) {
  throw dtmgrid::UsageError("the cell size is needed: give a size or the proposal (CellSize::Proposed())");
}

// Collects the error text in a fixed order: the messages shown on the way, the outcome's message
// or its replacement, then the explanation. On success the result is empty, because the shown
// messages went to `notices` instead.
std::vector<std::string> OutcomeLines(const Outcome& outcome, const std::vector<std::string>& shown,
                                      Platform& notices, const std::string& insteadOfMessage, bool escape) {
  std::vector<std::string> lines;
  auto add = [&](const std::string& message) {
    // Lines are compared after trimming and escaping, so a message that was shown and then
    // repeated by the outcome appears once, and a blank one drops out.
    std::string line = escape ? EscapeControls(TrimMessage(message)) : TrimMessage(message);
    if (!line.empty() && std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
  };
  for (const std::string& message : shown) {
    if (outcome.ok) {
      if (!TrimMessage(message).empty()) notices.Notice(message);
    } else {
      add(message);
    }
  }
  if (outcome.ok) return lines;
  add(insteadOfMessage.empty() ? outcome.message : insteadOfMessage);
  add(outcome.explanation);
  return lines;
}

void Require(const Outcome& outcome, ProgressPlatform& platform) {
  // This comes before the test for success because it is also what delivers the notices of a
  // successful run.
  const std::vector<std::string> lines = OutcomeLines(outcome, platform.TakeMessages(), platform);
  if (outcome.ok) return;
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  if (text.empty()) text = "the work failed without saying why";
  // Cancelling has its own exception type, so a caller can tell it from a failure.
  if (outcome.cancelled) throw dtmgrid::Cancelled(text);
  throw dtmgrid::Failure(text);
}

// Members are initialised in the order the struct declares them, so `owned` must stay ahead of
// `state`, which refers to its contents. The lambda and the references in `front` point into this
// object, which therefore has to stay where it was built.
LibraryFront::LibraryFront(dtmgrid::Progress& progress)
    : platform(progress),
      owned(std::make_unique<ProgramState>()),
      state(*owned),
      front{platform, state, [this](const Outcome& outcome) { Require(outcome, platform); }} {}

// Defined here because destroying the unique_ptr needs the complete ProgramState, which the header
// only declares.
LibraryFront::~LibraryFront() = default;

dtmgrid::Duplicates PublicDuplicates(const Duplicates& duplicates) {
  dtmgrid::Duplicates out;
  out.points = duplicates.points;
  for (const auto& [a, b] : duplicates.first) out.first.push_back({PublicPoint(a), PublicPoint(b)});
  return out;
}

namespace {

// The window's state and a database header name their figures alike.
template <typename Figures>
dtmgrid::DatabaseFigures PublicFigures(const Figures& s) {
  // Nc node columns enclose Nc - 1 cells: Xmin 0, Xmax 100 and Nc 11 give a Dx of 10. With a
  // single column or row the spacing keeps its initial value, which avoids dividing by zero.
  dtmgrid::DatabaseFigures f;
  f.Xmin = s.Xmin, f.Xmax = s.Xmax, f.Ymin = s.Ymin, f.Ymax = s.Ymax, f.Zmin = s.Zmin, f.Zmax = s.Zmax;
  f.points = s.PointCount;
  f.Nr = s.Nr, f.Nc = s.Nc;
  // The spacing every grid run uses.
  if (s.Nc > 1) f.Dx = (s.Xmax - s.Xmin) / (s.Nc - 1);
  if (s.Nr > 1) f.Dy = (s.Ymax - s.Ymin) / (s.Nr - 1);
  return f;
}

}  // namespace

dtmgrid::DatabaseFigures FiguresOf(const ProgramState& s) { return PublicFigures(s); }

dtmgrid::DatabaseFigures FiguresOf(const DatabaseHeader& h) { return PublicFigures(h); }

// Stricter than the figures above: a grid that cannot be computed throws here, while PublicFigures
// still describes it.
GridShape ShapeOf(const DatabaseHeader& h) {
  if (h.Nr < 2 || h.Nc < 2) throw Failure("the grid needs at least 2 rows and 2 columns");
  GridShape shape;
  shape.Nr = h.Nr, shape.Nc = h.Nc;
  shape.Xmin = h.Xmin, shape.Ymax = h.Ymax;
  shape.Dx = CheckedDiv(h.Xmax - h.Xmin, h.Nc - 1, "the column spacing");
  shape.Dy = CheckedDiv(h.Ymax - h.Ymin, h.Nr - 1, "the row spacing");
  if (shape.Dx == 0 || shape.Dy == 0) throw Failure("the grid has no width or no height");
  shape.Zmin = h.Zmin;
  // Widened before multiplying, since 50000 x 50000 nodes make 2500000000, more than 32 bits hold.
  shape.NodeCount = int64_t{h.Nr} * h.Nc;
  return shape;
}

// The fields are filled by position here and in EngineShape, so a change to the field order of
// either struct must be followed in both.
dtmgrid::GridShape PublicShape(const GridShape& s) {
  return {s.Nr, s.Nc, s.Xmin, s.Ymax, s.Dx, s.Dy, s.Zmin, s.NodeCount};
}

GridShape EngineShape(const dtmgrid::GridShape& s) {
  return {s.Nr, s.Nc, s.Xmin, s.Ymax, s.Dx, s.Dy, s.Zmin, s.nodes};
}

// Null entries are skipped and the rest keep their order. The engine's list holds plain pointers,
// so the caller's sinks must outlive this object. Adapters are allocated one by one, so their
// addresses stay valid as the vector grows.
EngineSinks::EngineSinks(std::span<dtmgrid::GridSink* const> sinks) {
  for (dtmgrid::GridSink* sink : sinks) {
    if (!sink) continue;
    // A library sink gives up its inner writer, which spares the run a conversion of the shape to
    // the public form and back.
    if (auto* own = dynamic_cast<EngineSink*>(sink)) {
      engine_.push_back(&own->Engine());
    } else {
      adapters_.push_back(std::make_unique<PublicSinkAdapter>(*sink));
      engine_.push_back(adapters_.back().get());
    }
  }
}

void RequireReadableInput(const std::string& path, const std::string& what) {
  auto error = [] { return std::string(std::strerror(errno)); };
  if (path.empty()) throw Failure("no " + what + " given");
  struct stat info {};
  // stat follows symbolic links, so a link to a folder is refused like the folder itself.
  if (::stat(path.c_str(), &info) != 0) throw Failure("cannot open the " + what + " " + path + ": " + error());
  if (S_ISDIR(info.st_mode)) throw Failure("the " + what + " " + path + " is a folder, not a file");
  // A FIFO is not opened to try it: a writer waiting for a reader would be
  // let through by this opening and, writing after it closed, find nobody
  // reading and break off, leaving the real reading waiting for a writer
  // that never comes again.
  if (S_ISFIFO(info.st_mode)) {
    if (::access(path.c_str(), R_OK) != 0) throw Failure("cannot read the " + what + " " + path + ": " + error());
    return;
  }
  // Without O_NONBLOCK, opening a device could wait here (for a carrier).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw Failure("cannot read the " + what + " " + path + ": " + error());
  ::close(fd);
}

void CheckCellSize(const dtmgrid::CellSize& cell) {
  // NaN needs the isfinite test, because NaN <= 0 is false. An absent size passes and stands for
  // the proposal.
  if (cell.size && (!std::isfinite(*cell.size) || *cell.size <= 0))
    throw dtmgrid::UsageError("the cell size must be a positive number, not " + ShownNumber(*cell.size));
}

void CheckGridRequest(const dtmgrid::GridRequest& request) {
  const dtmgrid::Method& method = request.method;
  // Finiteness and range are all that is tested, so 2.5 passes here.
  if (!std::isfinite(method.exponent) || method.exponent < -32768 || method.exponent > 32767)
    throw dtmgrid::UsageError("the exponent must be a number from -32768 to 32767, not " +
                              ShownNumber(method.exponent));
  if (!IsBlockSize(method.block))
    throw dtmgrid::UsageError("the search block must be an even number of cells from 2 to 64, not " +
                              std::to_string(method.block));
  if (request.threads < 0) throw dtmgrid::UsageError("the thread count must be 0 (every core) or more");
  // Called for its exception on an unknown kind; the result is dropped. It comes last because it
  // builds a method from the exponent and block checked above.
  MethodOf(request);
}

Method MethodOf(const dtmgrid::GridRequest& request) {
  // Exponent and block are filled in for every kind, and the switch then replaces just the kind.
  Method method = IdwMethod(request.method.exponent, request.method.block);
  switch (request.method.kind) {
    case dtmgrid::MethodKind::Idw: method.kind = MethodKind::Idw; break;
    case dtmgrid::MethodKind::Tin: method.kind = MethodKind::Tin; break;
    case dtmgrid::MethodKind::Natural: method.kind = MethodKind::Natural; break;
    case dtmgrid::MethodKind::Nearest: method.kind = MethodKind::Nearest; break;
    // An enum can hold a number outside its named values, for instance after a cast from an
    // integer.
    default:
      throw dtmgrid::UsageError("the method must be idw, tin, natural or nearest, not number " +
                                std::to_string(static_cast<int>(request.method.kind)));
  }
  return method;
}

}  // namespace dtm::library

namespace dtmgrid {

Method Method::Named(std::string_view name) {
  // Comparing with NameOf keeps the two functions inverse to each other. The fields of Method
  // after the kind keep their defaults.
  for (MethodKind kind : {MethodKind::Idw, MethodKind::Tin, MethodKind::Natural, MethodKind::Nearest})
    if (name == NameOf(kind)) return {kind};
  try {
    dtm::MethodKindNamed(name);  // its message names the known methods
  } catch (const Failure& unknown) {
    // A wrong name is the caller's mistake, so the engine's Failure is passed on as a UsageError
    // with the same text.
    throw UsageError(unknown.what());
  }
  // Reached if the engine accepts a name that the four public kinds do not have.
  throw UsageError("no method is called " + std::string(name));
}

std::string_view NameOf(MethodKind kind) {
  switch (kind) {
    case MethodKind::Idw: return "idw";
    case MethodKind::Tin: return "tin";
    case MethodKind::Natural: return "natural";
    case MethodKind::Nearest: return "nearest";
  }
  // A value outside the enum gets a name instead of an exception, unlike in MethodOf.
  return "unknown";
}

}  // namespace dtmgrid
