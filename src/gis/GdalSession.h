#pragma once
// Every call into GDAL goes through a session: the drivers registered once,
// GDAL's messages kept from the terminal and collected for our own Failure
// messages, and no .aux.xml side files (a raster says everything it needs
// in its own file).
#include <cpl_conv.h>
#include <cpl_error.h>

#include <string>

namespace dtm {

class GdalSession {
 public:
  GdalSession();
  ~GdalSession();
  GdalSession(const GdalSession&) = delete;
  GdalSession& operator=(const GdalSession&) = delete;

  // True when GDAL reported a failure since the session began.
  bool Failed() const { return failed_; }
  // ": " and GDAL's first failure message, or empty.
  std::string Reason() const { return message_.empty() ? std::string() : ": " + message_; }

 private:
  CPLConfigOptionSetter noSideFiles_;
  bool failed_ = false;
  std::string message_;
};

}  // namespace dtm
