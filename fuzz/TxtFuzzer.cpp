// TXT record bytes as a source announces them: item access, then the record update
// of each source kind.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "bonjour/BonjourBrowser.h"
#include "bonjour/CameraServiceData.h"
#include "platform/dnssd/DnsSd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto length = static_cast<uint16_t>(size > UINT16_MAX ? UINT16_MAX : size);
  // Item access with a key buffer too small for most keys.
  const uint16_t count = TXTRecordGetCount(length, data);
  for (uint16_t i = 0; i < count; ++i) {
    char key[4];
    uint8_t valueLen = 0;
    const void* value = nullptr;
    TXTRecordGetItemAtIndex(length, data, i, sizeof key, key, &valueLen, &value);
  }
  const QMap<QString, QString> txt = bonjour::ReadTxtRecord(length, data);
  for (int kind : {bonjour::kZunoCamera, bonjour::kPolyloom, bonjour::kOstrel}) {
    bonjour::QCameraService record = bonjour::MakeServiceRecord(kind);
    QMap<QString, QString> items = txt;
    try {
      record->UpdateTxtRecord(items);
    } catch (const std::runtime_error&) {
      // a record without its display name is refused
    }
    record->IsBusy();
    record->GetStatusText();
    record->GetInterruptionWarning();
  }
  return 0;
}
