#pragma once
// Every call into GDAL goes through a session: the drivers registered once,
// GDAL's messages kept from the terminal and collected for our own Failure
// messages, and no .aux.xml side files (a raster says everything it needs
// in its own file).
#include <cpl_conv.h>
#include <cpl_error.h>

#include <string>

namespace dtm {

class Platform;

// GDAL's progress callbacks told to the platform as one phase; `stopped`
// says that the user asked to stop (GDAL then stops at its next report).
// Pass ReportProgress and a pointer to the bridge to the GDAL call.
struct ProgressBridge {
  Platform& platform;
  const char* phase;
  bool stopped = false;
};
int CPL_STDCALL ReportProgress(double complete, const char* message, void* bridge);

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
