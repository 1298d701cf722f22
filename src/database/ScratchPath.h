#pragma once
#include <string>

namespace dtm {

// The scratch copy of a build is a file without a name in the database's
// folder. Where the file system cannot make one, it is given a unique name
// for a moment instead: the database's file name, ".scr-" and six letters
// or digits, so that builds of site.v1.raf and site.v2.raf never meet, and
// a name left by a killed build is known as such by the next build of the
// same database. This is the part before the six characters, without the
// folder.
std::string ScratchNamePrefix(const std::string& dbPath);

}  // namespace dtm
