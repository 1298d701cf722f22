#pragma once
// Surveys for the reliability tests, and the checks of a DTM file
// that every one of them makes.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/SurveyText.h"

namespace dtm::reliability {

// The files themselves are written by testing::CoordinateText.
using testing::CoordinateText;
using testing::SurveyPoint;

// `count` points spread over 0..width x 0..height on gently rolling ground,
// the same for the same seed.
std::vector<SurveyPoint> RollingSurvey(int count, double width, double height, unsigned seed);

// The DTM text as a whole: its header line names Nr and Nc, then Nr x Nc
// values in the elevation picture, ten to a line, CR LF after every line,
// no "inf" or "nan", each value within low .. high (give the lowest and the
// highest elevation of the survey). Returns what is wrong, empty when
// nothing is; `values` gets the number of values read.
std::string CheckDtmLayout(const std::string& dtm, double low, double high, int64_t* values = nullptr);

// Every file below `folder` with its bytes ("<folder>" for a folder), by
// path relative to `folder`: what a failed command must leave alone.
std::map<std::string, std::string> Snapshot(const std::string& folder);
// The names that differ between two snapshots, for a message.
std::string Differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after);

}  // namespace dtm::reliability
