#pragma once
// Every call into GDAL goes through a session: the drivers registered once,
// GDAL's messages kept from the terminal and collected for our own Failure
// messages, and no .aux.xml side files (a raster says everything it needs
// in its own file).
#include <cpl_conv.h>
#include <cpl_error.h>

#include <cstdint>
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

// While one lives, GDAL reaches no network from this thread: a raster
// input (or a VRT naming other files) that asks for a URL, /vsicurl/,
// /vsis3/ or any other network file system, or a web service driver (WMS,
// WCS, HTTP, ...) gets an error instead of a connection. The input is
// the user's file; what it names must not make the command wait on, or
// report to, a server. Files on this machine stay readable: a VRT over
// the tiles beside it is a raster like any other.
class GdalNetworkOff {
 public:
  GdalNetworkOff();
  ~GdalNetworkOff();
  GdalNetworkOff(const GdalNetworkOff&) = delete;
  GdalNetworkOff& operator=(const GdalNetworkOff&) = delete;

 private:
  CPLConfigOptionSetter noCurlFile_;
  bool pushed_ = false;
};

// True for a name that is a network address to GDAL rather than a file:
// a URL, a /vsicurl/-like path, a database or service connection string.
bool NamesNetworkSource(const std::string& name);

class GdalSession {
 public:
  GdalSession();
  ~GdalSession();
  GdalSession(const GdalSession&) = delete;
  GdalSession& operator=(const GdalSession&) = delete;

  // True when GDAL reported a failure since the session began, on this
  // thread or on one of GDAL's own worker threads (a GeoTIFF's tiles are
  // compressed there, and a codec that refuses them says so only there).
  bool Failed() const;
  // ": " and GDAL's first failure message, or empty.
  std::string Reason() const;

 private:
  CPLConfigOptionSetter noSideFiles_;
  bool failed_ = false;
  std::string message_;
  uint64_t workerFailuresAtStart_ = 0;
};

}  // namespace dtm
