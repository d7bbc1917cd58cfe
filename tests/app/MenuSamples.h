#pragma once
// The tray menu as the pictures and ui-preview show it.
class QZunoMenu;

namespace menu_test {

// Adds the harness's sample sources as the application would: in order, each
// with its status, battery, lock, enabled and checked state.
void AddSampleSources(QZunoMenu& menu);

}  // namespace menu_test
