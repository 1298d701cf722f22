#pragma once
// How long work tells its caller how far it has come, and hears that it
// should stop.
//
// Every long call of the library takes a `dtmgrid::Progress&`. The work
// goes through phases ("Reading the survey", "Ordering the points",
// "Create Grid", ...); within a phase it reports how many of its units are
// done. A caller that wants one bar for a whole call maps the phases onto
// it by their names; a caller that wants nothing passes a plain Progress,
// whose members do nothing and never ask to stop.
#include <cstdint>
#include <string_view>

namespace dtmgrid {

class Progress {
 public:
  virtual ~Progress() = default;

  // `done` of `total` units of `phase` are done; `total` is 0 when the size
  // of the phase is not known in advance (then `done` still counts up).
  // Returning false asks the work to stop: it then throws
  // dtmgrid::Cancelled (Error.h) and leaves earlier files as they were.
  //
  // Called often, at least at the start of a phase and at its end, and in
  // between about every few thousand units: an implementation should be
  // cheap and decide itself when to draw anything. Work that runs on
  // several threads may call it from one of its worker threads; an
  // implementation that draws on a screen must check which thread it is on.
  virtual bool Update(std::string_view phase, uint64_t done, uint64_t total) {
    (void)phase, (void)done, (void)total;
    return true;
  }

  // A remark that is not an error (fewer threads could be started than
  // asked for, points left out of the grid as far off).
  virtual void Notice(std::string_view text) { (void)text; }

  // A remark about what the caller most likely did not mean, though the
  // work goes on (a point code chosen that matches no point).
  virtual void Warning(std::string_view text) { Notice(text); }

  // The share of a phase done, from 0 to 1, or -1 when its size is unknown.
  static double Fraction(uint64_t done, uint64_t total) {
    if (total == 0) return -1;
    return done >= total ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  }
};

}  // namespace dtmgrid
