#pragma once
// The dtmgrid library: surveyed points into a DTM grid by inverse-distance
// weighting. Plain request structs in, figures out; every long call takes a
// Progress and throws a dtmgrid::Error (Error.h). Link dtmgrid::core; the
// headers under dtmgrid/gis/ need dtmgrid::gis (GDAL).
#include "dtmgrid/Database.h"
#include "dtmgrid/Dtm.h"
#include "dtmgrid/Error.h"
#include "dtmgrid/Grid.h"
#include "dtmgrid/Method.h"
#include "dtmgrid/Progress.h"
#include "dtmgrid/Survey.h"
#include "dtmgrid/Validate.h"
#include "dtmgrid/Version.h"
