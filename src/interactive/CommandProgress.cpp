/*
 * Turns the counts reported for single phases into one fraction for a whole command, and that into
 * a time left. Fraction finds the phase in the plan by its prefix and adds its done part to the
 * shares before it. The first Fraction call starts the clock that SecondsLeft reads, so
 * SecondsLeft gives nothing before it.
 */
#include "interactive/CommandProgress.h"

#include <algorithm>
#include <numeric>

namespace dtm {

// From the phases of `dtmgrid dtm` at 10^6 points on all cores
// (bench/README.md): reading about a quarter, the scratch copy and the
// ordering a little each, writing the database a sixth, the grid half.
const std::vector<PhaseShare>& BuildPhases() {
  static const std::vector<PhaseShare> phases{
      {"Reading ", 0.4}, {"Writing the scratch copy", 0.1}, {"Ordering by cell", 0.1}, {"Writing the database", 0.3}};
  return phases;
}

const std::vector<PhaseShare>& GridPhases() {
  static const std::vector<PhaseShare> phases{{"Reading the database", 0.15}, {"Computing the grid", 0.85}};
  return phases;
}

const std::vector<PhaseShare>& DtmPhases() {
  static const std::vector<PhaseShare> phases{{"Reading ", 0.25},
                                              {"Writing the scratch copy", 0.05},
                                              {"Ordering by cell", 0.05},
                                              {"Writing the database", 0.15},
                                              {"Computing the grid", 0.5}};
  return phases;
}

CommandProgress::CommandProgress(std::vector<PhaseShare> plan, Clock clock)
    : plan_(std::move(plan)), clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }) {}

// start_ may stay stale here: with started_ false, the next Fraction call sets it again.
void CommandProgress::Restart(std::vector<PhaseShare> plan) {
  plan_ = std::move(plan);
  started_ = false;
  phase_ = 0;
  reached_ = 0;
}

double CommandProgress::Fraction(std::string_view phase, uint64_t done, uint64_t total) {
  if (!started_) {
    started_ = true;
    start_ = clock_();
  }
  const double within = total == 0 ? 0.0 : static_cast<double>(std::min(done, total)) / static_cast<double>(total);
  if (plan_.empty()) return within;
  // The plan's phases come in order: look from the one reached so far.
  size_t index = plan_.size();
  // Starting at phase_ itself lets a phase report repeatedly, while a late report from an earlier
  // one finds no match.
  for (size_t i = phase_; i < plan_.size(); ++i) {
    if (phase.substr(0, plan_[i].prefix.size()) == plan_[i].prefix) {
      index = i;
      break;
    }
  }
  if (index == plan_.size()) return reached_;  // a phase outside the plan moves nothing
  phase_ = index;
  // Dividing by the sum lets shares be relative: BuildPhases adds up to 0.9, so the scratch copy
  // half done gives (0.4 + 0.1 * 0.5) / 0.9 = 0.5.
  const double whole = std::accumulate(plan_.begin(), plan_.end(), 0.0,
                                       [](double sum, const PhaseShare& p) { return sum + p.share; });
  double before = 0;
  for (size_t i = 0; i < index; ++i) before += plan_[i].share;
  const double fraction = (before + plan_[index].share * within) / whole;
  reached_ = std::clamp(std::max(reached_, fraction), 0.0, 1.0);
  return reached_;
}

std::optional<double> CommandProgress::SecondsLeft(double fraction) const {
  if (!started_ || fraction < 0.02) return std::nullopt;
  const double elapsed = std::chrono::duration<double>(clock_() - start_).count();
  if (elapsed < 0.5) return std::nullopt;
  // A quarter done after 10 s gives 10 * 0.75 / 0.25 = 30 s; the 0.02 floor above also keeps the
  // divisor from zero.
  return elapsed * (1 - fraction) / fraction;
}

std::string TimeLeftText(double seconds) {
  // Below 59.5 the rounding reaches 59 at most, so "60 s" never shows; 59.5 itself gives 1 min.
  if (seconds < 59.5) return "about " + std::to_string(std::max(1, static_cast<int>(seconds + 0.5))) + " s left";
  return "about " + std::to_string(static_cast<int>(seconds / 60 + 0.5)) + " min left";
}

}  // namespace dtm
