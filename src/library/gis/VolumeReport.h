#pragma once
// The report of a volume run as a CSV or JSON text: the volumes per
// polygon and in total, then the control points and their figures.
#include <string>

#include "dtmgrid/gis/Volume.h"

namespace dtm::library {

enum class VolumeReportKind { Csv, Json };

// From the name's extension (.csv, .json, any case); throws Failure for
// any other.
VolumeReportKind VolumeReportKindOf(const std::string& path);
std::string VolumeReportText(const dtmgrid::gis::VolumeResult& result, VolumeReportKind kind);

}  // namespace dtm::library
