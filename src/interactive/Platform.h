#pragma once
// Everything the engine needs from a person or a screen. The Qt windows
// implement it, the command line implements it with flags and the terminal,
// and the tests implement it with a script of answers and a record of what
// was shown. The engine never talks to a window any other way.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/Numbers.h"
#include "dtmgrid/Progress.h"

namespace dtm {

// The labels that the engine writes, named after the controls that show them.
enum class LabelId {
  Form1Label1,   // AsciiPath
  Form1Label2,   // DbPath
  Form1Label3,   // DtmPath
  Form1Label7,   // grid cell size
  Form1Label9_0,  // Xmin
  Form1Label9_1,  // Xmax
  Form1Label9_2,  // Ymin
  Form1Label9_3,  // Ymax
  Form2Label1,   // grid size of the run
};

struct Rgb {
  int red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};

// A drawing panel that keeps its drawing until cleared. Coordinates are in
// twips from the panel's top-left corner. Printing (PrintTarget) puts a text
// with its top-left corner at the current position; a line end moves the
// position to the panel's left edge, one text line lower.
class DrawingPanel : public PrintTarget {
 public:
  virtual void Clear() = 0;
  // Sets one point in the foreground colour; it becomes the current position.
  virtual void SetPoint(float x, float y) = 0;
  // The outline of a circle around the current position, which stays.
  virtual void Circle(float radius, Rgb colour) = 0;
};

class Platform {
 public:
  Platform() = default;
  // A copy reports to itself, not to the platform it was copied from.
  Platform(const Platform&) {}
  Platform& operator=(const Platform&) { return *this; }
  virtual ~Platform() = default;

  // The platform as the progress the engine reports to: its phases go to
  // Progress, its notices and warnings to Notice and Warning. The engine
  // knows nothing of a platform; the windows, the command line and the
  // tests hand theirs to it as this.
  operator dtmgrid::Progress&() { return asProgress_; }

  // A modal message box with an OK button only, titled with the program's
  // title.
  virtual void ShowMessage(const std::string& text) = 0;

  // A modal one-line input box placed with its top-left corner at the given
  // screen point in twips. An empty title means the program's title. Gives
  // back the typed text, or an empty text on cancel.
  virtual std::string InputBox(const std::string& prompt, const std::string& title,
                               int32_t leftTwips, int32_t topTwips) = 0;

  virtual void SetLabel(LabelId label, const std::string& text) = 0;

  // The node view panel (Form2's Picture1), or null when nothing shows the
  // nodes (the command line): the grid run then needs no prompt between
  // nodes and takes its parallel path from the first node.
  virtual DrawingPanel* NodePanel() { return nullptr; }

  // Progress of long work. `total` may be 0 when unknown. Returns false when
  // the user asked to stop; the engine then stops with a cancelled outcome
  // and leaves earlier files as they were. Called often: implementations
  // should be cheap and decide themselves when to show anything.
  virtual bool Progress(std::string_view phase, uint64_t done, uint64_t total) {
    (void)phase; (void)done; (void)total;
    return true;
  }

  // A note for the user that is not an error (for instance that fewer
  // threads than cores could be started). The windows show nothing for it.
  virtual void Notice(const std::string& text) { (void)text; }
  // A note of what the user most likely did not mean, though the work goes
  // on (a code chosen that matches no point).
  virtual void Warning(const std::string& text) { Notice(text); }

 private:
  class AsProgress final : public dtmgrid::Progress {
   public:
    explicit AsProgress(Platform& platform) : platform_(platform) {}
    bool Update(std::string_view phase, uint64_t done, uint64_t total) override {
      return platform_.Progress(phase, done, total);
    }
    void Notice(std::string_view text) override { platform_.Notice(std::string(text)); }
    void Warning(std::string_view text) override { platform_.Warning(std::string(text)); }

   private:
    Platform& platform_;
  };
  AsProgress asProgress_{*this};
};

}  // namespace dtm
