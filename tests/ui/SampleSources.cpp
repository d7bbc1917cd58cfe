// The tray menu's sources in the pictures.
#include "tests/ui/UiHarness.h"

namespace ui_test {

// Each entry fills SSampleSource in field order (id, title, status, battery, locked, disabled,
// checked), so the first is checked at 80, the second is locked and disabled at 44, and the third
// is neither at 74.
QList<SSampleSource> SampleSources() {
  return {
      {QStringLiteral("crest-kitchen"), QStringLiteral("Zuno Crest (Kitchen)"),
       QStringLiteral("2.5 Mbit/s, 1920x1080, 30 fps"), 80, false, false, true},
      {QStringLiteral("drift-garage"), QStringLiteral("Zuno Drift (Garage)"),
       QStringLiteral("Busy"), 44, true, true, false},
      {QStringLiteral("polyloom-conference"),
       QStringLiteral("Polyloom (Conference Room, Second Floor, East Wing)"), QStringLiteral("Ready"), 74, false,
       false, false},
  };
}

}  // namespace ui_test
