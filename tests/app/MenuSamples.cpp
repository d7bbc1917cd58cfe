/*
 * Fills a menu with the harness's sample sources through AddOrUpdateCameraItem, ticking those
 * marked checked after each one is added.
 */
#include "tests/app/MenuSamples.h"

#include "app/ZunoMenu.h"
#include "tests/ui/UiHarness.h"

namespace menu_test {

void AddSampleSources(QZunoMenu& menu) {
  for (const ui_test::SSampleSource& source : ui_test::SampleSources()) {
    menu.AddOrUpdateCameraItem(source.id, source.title, source.status, source.battery, source.locked, source.disabled);
    if (source.checked) menu.SetCameraChecked(source.id, true);
  }
}

}  // namespace menu_test
