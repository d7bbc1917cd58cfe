#pragma once
// What one source's entry in the tray menu shows, decided from what is known of
// the source: its service record, USB attachment, the connected source and the
// last used one.
#include <QString>

#include "bonjour/CameraServiceData.h"

struct SEntryFacts {
  QString id;
  // The first record found, in the order camera, multi-camera, broadcaster; null when none.
  bonjour::QCameraService record;
  int kind = bonjour::kZunoCamera;  // the kind of the browser that holds `record`
  bool wired = false;
  QString activeId;  // empty when nothing is connected
  QString lastUsed;
};

struct SEntryView {
  QString title;
  QString status;  // empty: the entry keeps the status line it shows
  int battery = 100;
  bool locked = false;
  bool disabled = false;
  bool setChecked = false;  // whether `checked` is applied
  bool checked = false;
  // A connected camera plugged in by USB is to be disconnected.
  bool shouldDisconnect = false;
  // The idle last used source is ticked and connected.
  bool autoConnect = false;
};

SEntryView DecideEntry(const SEntryFacts& facts);
