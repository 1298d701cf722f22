#pragma once
// One progress for a whole command: the engine reports each phase on its
// own (reading, the scratch copy, ordering, writing the database, the grid),
// and the user wants one bar from 0 to 100 % across all of them. Each phase
// of a command gets a share of the whole, in order, as a scaled progress
// does; the fraction of the whole never falls back, and the time left is
// estimated from the time so far.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dtm {

// A phase by the start of its name as the engine reports it, and its share
// of the command's work (shares are relative; they need not add up to 1).
struct PhaseShare {
  std::string_view prefix;
  double share;
};

// The phases of the commands, with shares measured on large surveys.
const std::vector<PhaseShare>& BuildPhases();  // dtmgrid build, "Create DB from ASCII file"
const std::vector<PhaseShare>& GridPhases();   // dtmgrid grid (opening, then the grid)
const std::vector<PhaseShare>& DtmPhases();    // dtmgrid dtm: the build, then the grid

class CommandProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // An empty plan shows each phase on its own, from 0 to 100 %.
  explicit CommandProgress(std::vector<PhaseShare> plan = {}, Clock clock = {});

  // Starts the command again from 0, with this plan.
  void Restart(std::vector<PhaseShare> plan);

  // The fraction of the whole command done (0 to 1) when `done` of `total`
  // of `phase` are done; `total` 0 means unknown. A phase that is not in
  // the plan counts as the one after the last phase seen, or as its own
  // command when nothing matches at all.
  double Fraction(std::string_view phase, uint64_t done, uint64_t total);

  // The seconds the command still needs at `fraction`, from the pace so far;
  // none until a little of the work is done.
  std::optional<double> SecondsLeft(double fraction) const;

 private:
  std::vector<PhaseShare> plan_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_{};
  bool started_ = false;
  size_t phase_ = 0;  // the plan's phase reached so far
  double reached_ = 0;
};

// "about 12 s left", "about 3 min left".
std::string TimeLeftText(double seconds);

}  // namespace dtm
