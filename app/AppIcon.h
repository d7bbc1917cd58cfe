#pragma once
// The application's icon on its windows and alerts, as a native application
// shows its bundle's icon. Main thread, once the QApplication exists.
void SetApplicationIcon();
