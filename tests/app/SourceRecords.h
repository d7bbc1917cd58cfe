#pragma once
// Service records made directly, as discovery would hand them over.
#include <QString>

#include "bonjour/CameraServiceData.h"

namespace app_test {

struct SRecordSpec {
  int kind = bonjour::kZunoCamera;
  QString id = QStringLiteral("zuno-1");
  uint32_t state = 0;
  bool locked = false;
  int charge = 57;
  uint32_t cameraType = 0;
  bool firmwareUpdate = false;
  bool applicationUpdate = false;
  bool hevc = false;
};

// Display name "Name of <id>", address 127.0.0.1, port 5000, os "os of <id>"
// for the kinds that announce one.
bonjour::QCameraService MakeRecord(const SRecordSpec& spec);

}  // namespace app_test
