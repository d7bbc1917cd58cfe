/*
 * Turns the facts about one source into its menu entry's title, status, battery, lock, enabled
 * state, checkmark, and disconnect or auto-connect request.
 */
#include "app/EntryDecision.h"

SEntryView DecideEntry(const SEntryFacts& facts) {
  SEntryView view;
  // An empty activeId never makes an entry active, even when the id is empty too.
  const bool active = !facts.activeId.isEmpty() && facts.id == facts.activeId;
  view.status = facts.wired ? QStringLiteral("Wired") : QStringLiteral("Ready");
  view.title = facts.id;
  bool busy = false;
  if (facts.record) {
    // A wired camera says so; the other kinds always show what they are doing.
    if (facts.kind != bonjour::kZunoCamera || !facts.wired) view.status = facts.record->GetStatusText();
    view.title = facts.record->m_DisplayName;
    busy = facts.record->IsBusy();
    view.battery = facts.record->m_Charge;
    view.locked = facts.record->m_PasswordProtected != 0;
  } else if (facts.wired && view.title.startsWith(QLatin1Char('z'))) {
    view.title[0] = QLatin1Char('Z');
  }
  view.shouldDisconnect = facts.wired && active;
  if (active) view.status.clear();
  // For example, another source being connected, or this source's record being busy, greys the
  // entry; the active entry itself stays enabled.
  view.disabled = !active && (!facts.activeId.isEmpty() || busy);
  if (!active) {
    view.setChecked = true;
    view.checked = facts.wired;
  }
  if (facts.activeId.isEmpty() && view.status == QLatin1String("Ready") && !facts.id.isEmpty() &&
      facts.id == facts.lastUsed) {
    view.setChecked = true;
    view.checked = true;
    view.autoConnect = true;
  }
  return view;
}
