/*
 * Declares one subclass of CCameramanClient per source kind. Each kind supplies its own
 * get_settings request and its own reading of the authorize and settings answers. The broadcaster
 * kind also renames the web-session commands. The shared connect sequence, socket and session
 * state stay in the base class.
 */
#pragma once
// The control clients of the three source kinds: cameras, the multi-camera application
// and broadcaster sources.
#include "cameraman/CameramanClient.h"

namespace cameraman {

class CZunoCameramanClient : public CCameramanClient {
  Q_OBJECT
 public:
  CZunoCameramanClient(QHostAddress address, int port, QString name, QString client_id, QString app_name,
                       QString app_version, QObject* parent);

  void AuthorizeResult(SAnswerRecord& answer, rapidjson::Document& document) override;
  void GetSettingsResult(SAnswerRecord& answer, rapidjson::Document& document) override;

 protected:
  bool GetSettingsCmd() override;
};

class CPolyloomCameramanClient : public CCameramanClient {
  Q_OBJECT
 public:
  CPolyloomCameramanClient(QHostAddress address, int port, QString name, QString client_id, QString app_name,
                           QString app_version, QObject* parent);

  void AuthorizeResult(SAnswerRecord& answer, rapidjson::Document& document) override;
  void GetSettingsResult(SAnswerRecord& answer, rapidjson::Document& document) override;

 protected:
  bool GetSettingsCmd() override;
};

class COstrelCameramanClient : public CCameramanClient {
  Q_OBJECT
 public:
  COstrelCameramanClient(QHostAddress address, int port, QString name, QString client_id, QString app_name,
                         QString app_version, QObject* parent);
  // Maps the start and stop web-session codes to the composite session names; all other codes use
  // the base mapping.
  const QString& GetCommandName(uint code) const override;

  void AuthorizeResult(SAnswerRecord& answer, rapidjson::Document& document) override;
  void GetSettingsResult(SAnswerRecord& answer, rapidjson::Document& document) override;

 protected:
  bool GetSettingsCmd() override;
};

}  // namespace cameraman
