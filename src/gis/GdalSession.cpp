#include "gis/GdalSession.h"

#include <algorithm>
#include <cstdint>

#include "interactive/Platform.h"

#include <cpl_http.h>
#include <cpl_string.h>
#include <gdal.h>

#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace dtm {

namespace {

// GDAL's worker threads have none of a session's handlers (those belong to
// the thread that pushed them): their failures come here, counted, so that
// every session alive then fails, instead of going to the terminal while
// the file they spoilt is reported as written.
std::mutex workerMutex;
uint64_t workerFailures = 0;
// The latest failures by their number, so a session names the first of its
// own (a codec's reason, before GDAL's "Error when compressing").
std::deque<std::pair<uint64_t, std::string>> workerMessages;
int liveSessions = 0;

void CPL_STDCALL WorkerThreadHandler(CPLErr level, CPLErrorNum number, const char* message) {
  if (level == CE_Failure || level == CE_Fatal) {
    std::lock_guard<std::mutex> lock(workerMutex);
    if (liveSessions > 0) {
      workerMessages.emplace_back(++workerFailures, message ? message : "");
      if (workerMessages.size() > 64) workerMessages.pop_front();
      return;
    }
  }
  CPLDefaultErrorHandler(level, number, message);
}

}  // namespace

GdalSession::GdalSession() : noSideFiles_("GDAL_PAM_ENABLED", "NO", /*bSetOnlyIfUndefined=*/false) {
  static std::once_flag registered;
  std::call_once(registered, [] {
    GDALAllRegister();
    CPLSetErrorHandler(WorkerThreadHandler);
  });
  {
    std::lock_guard<std::mutex> lock(workerMutex);
    ++liveSessions;
    workerFailuresAtStart_ = workerFailures;
  }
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

GdalSession::~GdalSession() {
  CPLPopErrorHandler();
  std::lock_guard<std::mutex> lock(workerMutex);
  --liveSessions;
}

bool GdalSession::Failed() const {
  if (failed_) return true;
  std::lock_guard<std::mutex> lock(workerMutex);
  return workerFailures != workerFailuresAtStart_;
}

std::string GdalSession::Reason() const {
  std::string message = message_;
  if (!failed_) {
    std::lock_guard<std::mutex> lock(workerMutex);
    for (const auto& [number, text] : workerMessages)
      if (number > workerFailuresAtStart_) {
        message = text;
        break;
      }
  }
  return message.empty() ? std::string() : ": " + message;
}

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
