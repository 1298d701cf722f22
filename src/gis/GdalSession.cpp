#include "gis/GdalSession.h"

#include <algorithm>
#include <cstdint>

#include "platform/Platform.h"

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

int CPL_STDCALL ReportProgress(double complete, const char*, void* data) {
  auto* bridge = static_cast<ProgressBridge*>(data);
  const auto done = static_cast<uint64_t>(std::clamp(complete, 0.0, 1.0) * 1000);
  if (!bridge->platform.Progress(bridge->phase, done, 1000)) bridge->stopped = true;
  return bridge->stopped ? FALSE : TRUE;
}

}  // namespace dtm
