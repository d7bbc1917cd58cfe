#pragma once
// Vocabulary of the cameraman control protocol: message codes and names, camera and
// encoder types, camera error texts, and the lookup of a received message's code.
#include <QString>
#include <cstdint>

#include <rapidjson/document.h>

namespace cameraman {

using ECommandCode = uint32_t;
using ECameraType = uint32_t;
using EEncoderType = uint32_t;

constexpr ECommandCode kFirstCommandCode = 25;
constexpr ECommandCode kLastCommandCode = 36;
constexpr ECommandCode kUnknownCommandCode = 37;
constexpr uint32_t kCameraErrorCount = 103;

// Codes the control client treats specially.
enum : ECommandCode {
  kSettingsUpdatedNotification = 3,
  kCameraWillShutdownNotification = 15,
  kClientShouldDisconnectNotification = 23,
  kOtherClientsDisconnectedNotification = 24,
  kAuthorize = 25,
  kStartWebSession = 26,
  kStopWebSession = 27,
  kPing = 28,
  kSetTime = 29,
  kGetSettings = 30,
  kSetSettings = 31,
  kStartZvtpSession = 32,
  kStopZvtpSession = 33,
  kStartCompositeSession = 34,
  kStopCompositeSession = 35,
  kDisconnectOtherClients = 36,
};

enum : int32_t {
  kErrorNone = 0,
  kErrorInUse = 1,
  kErrorUnauthorized = 2,
  kErrorAnotherSession = 22,
  kErrorFirmwareUpdate = 23,
  kErrorInvalidSyntax = 31,
  kErrorTryAnotherEncoder = 89,
  kErrorUserWaitDelay = 101,
};

extern const QString kCommandNames[kLastCommandCode - kFirstCommandCode + 1];
// Notification names (codes 0 to 24) followed by result names (25 to 36).
extern const QString kNotificationNames[kUnknownCommandCode];
extern const QString* const kResultNames;
extern const QString kCameraErrorTexts[kCameraErrorCount];
// Name of the member that carries a message's name.
extern const QString kCommandMember;

bool GetJsonCommanCode(char* text, rapidjson::Document& document, uint32_t& code, QString& error);

uint32_t GetCameraTypeFromName(const QString& serial_number);
QString GetCameraTypeName(uint32_t camera_type);
QString GetEncoderTypeName(uint32_t encoder_type);
QString GetCameraErrorText(uint32_t error_code);
// Name sent for a command code; the shared empty text for codes that are no command.
const QString& GetCommandNameOfCode(uint32_t code);

}  // namespace cameraman
