#include "gis/GdalSession.h"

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

}  // namespace dtm
