#include "gis/GdalSession.h"

#include <algorithm>
#include <cstdint>

#include "platform/Platform.h"

#include <cpl_http.h>
#include <cpl_string.h>
#include <gdal.h>

#include <mutex>

namespace dtm {

GdalSession::GdalSession() : noSideFiles_("GDAL_PAM_ENABLED", "NO", /*bSetOnlyIfUndefined=*/false) {
  static std::once_flag registered;
  std::call_once(registered, [] { GDALAllRegister(); });
  CPLPushErrorHandlerEx(
      [](CPLErr level, CPLErrorNum number, const char* message) {
        auto* self = static_cast<GdalSession*>(CPLGetErrorHandlerUserData());
        if (self && (level == CE_Failure || level == CE_Fatal)) {
          if (!self->failed_) self->message_ = message ? message : "";
          self->failed_ = true;
        }
        (void)number;
      },
      this);
}

GdalSession::~GdalSession() { CPLPopErrorHandler(); }

namespace {

CPLHTTPResult* RefuseRequest(const char* url, CSLConstList, GDALProgressFunc, void*, CPLHTTPFetchWriteFunc, void*,
                             void*) {
  auto* result = static_cast<CPLHTTPResult*>(CPLCalloc(1, sizeof(CPLHTTPResult)));
  result->nStatus = 1;
  result->pszErrBuf = CPLStrdup(CPLSPrintf("network access is off: %s is not fetched", url ? url : "a URL"));
  return result;
}

}  // namespace

// CPL_VSIL_CURL_ALLOWED_FILENAME admits the one path it names to /vsicurl/
// and the file systems built on it (/vsis3/, /vsigs/, /vsiaz/, ...); a
// value that is no such path admits none. Requests through CPLHTTPFetch
// (web service drivers, the HTTP driver) get the refusing callback.
GdalNetworkOff::GdalNetworkOff()
    : noCurlFile_("CPL_VSIL_CURL_ALLOWED_FILENAME", "network access is off", /*bSetOnlyIfUndefined=*/false),
      pushed_(CPLHTTPPushFetchCallback(RefuseRequest, nullptr) != FALSE) {}

GdalNetworkOff::~GdalNetworkOff() {
  if (pushed_) CPLHTTPPopFetchCallback();
}

bool NamesNetworkSource(const std::string& name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const char* prefix : {"/vsicurl", "/vsis3", "/vsigs", "/vsiaz", "/vsiadls", "/vsioss", "/vsiswift",
                             "/vsiwebhdfs", "/vsihdfs", "pg:", "wms:", "wcs:", "http:", "https:", "ftp:", "eedai:",
                             "daas:", "plmosaic:", "ogcapi:", "stacit:"})
    if (lower.rfind(prefix, 0) == 0) return true;
  return lower.find("://") != std::string::npos || lower.find("/vsicurl") != std::string::npos;
}

int CPL_STDCALL ReportProgress(double complete, const char*, void* data) {
  auto* bridge = static_cast<ProgressBridge*>(data);
  const auto done = static_cast<uint64_t>(std::clamp(complete, 0.0, 1.0) * 1000);
  if (!bridge->platform.Progress(bridge->phase, done, 1000)) bridge->stopped = true;
  return bridge->stopped ? FALSE : TRUE;
}

}  // namespace dtm
