#pragma once
// The texts the program shows, word for word, blanks included.
#include "dtmgrid/Error.h"

namespace dtm::text {

inline constexpr const char* kProgramTitle = "dtmgrid";
inline constexpr const char* kFirstEnterFiles = " First enter files of: (a) coordinates, (b) Data base";
inline constexpr const char* kFirstLoadDatabase = " First load data base";
inline constexpr const char* kDatabaseEmpty = " Data base is empty";
inline constexpr const char* kFirstChooseDtm = " First choose the DTM file";
inline constexpr const char* kCellPromptStart = "Dx = Dy = ";
inline constexpr const char* kCellPromptEnd = " Enter Grid cell size";
inline constexpr const char* kExponentPrompt = "Βάλε Εκθέτη Βάρους ";
inline constexpr const char* kCancelled = dtmgrid::Cancelled::kMessage;

// Where the input boxes open, in twips from the screen's top-left corner.
inline constexpr int kPromptLeft = 100;
inline constexpr int kPromptTop = 5000;
inline constexpr int kStepPromptTop = 7500;

}  // namespace dtm::text
