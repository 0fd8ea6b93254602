/*
 * Keeps the ordered tabs of a window and the selected index, and tells observers when either
 * changes. Additions and removals end in jumpTo, which stores the index, emits changed and may
 * call onSelected; clear bypasses it. Removed tabs leave the list before release runs their
 * callback and schedules their page for deletion, so callbacks see the list without them.
 */
#include "kit/tab_controller.h"

#include <QDebug>
#include <QSet>
#include <QWidget>
#include <algorithm>
#include <exception>

#include "kit/log.h"

namespace app::desktop {

DesktopTabController::DesktopTabController(DesktopTabType type, bool inOrOutgoingOnly, QObject* parent)
    : QObject(parent), m_type(type), m_inOrOutgoingOnly(inOrOutgoingOnly) {}

DesktopTabController::~DesktopTabController() {
  // A page may already have been destroyed elsewhere; its QPointer is then null.
  for (const auto& tab : m_tabs) {
    if (tab->page) tab->page->deleteLater();
  }
}

QStringList DesktopTabController::keys() const {
  QStringList keys;
  for (const auto& tab : m_tabs) keys << tab->key;
  return keys;
}

int DesktopTabController::indexOf(const QString& key) const {
  for (int i = 0; i < length(); ++i) {
    if (m_tabs[i]->key == key) return i;
  }
  return -1;
}

void DesktopTabController::release(const std::shared_ptr<TabInfo>& tab) {
  if (tab->onRelease) tab->onRelease();
  // deleteLater waits for the event loop, so a page whose own handler closes its tab is not
  // destroyed while that handler runs.
  if (tab->page) tab->page->deleteLater();
}

void DesktopTabController::add(std::shared_ptr<TabInfo> tab, bool select) {
  int index = indexOf(tab->key);
  if (index < 0) {
    m_tabs.push_back(std::move(tab));
    index = length() - 1;
    emit changed();
  } else if (tab->page && tab->page != m_tabs[index]->page) {
    // The existing tab stays with its own page.
    tab->page->deleteLater();
  }
  if (!select) return;
  // Exceptions from callbacks end here; the tab stays in the list.
  try {
    jumpTo(index, false);
  } catch (const std::exception& e) {
    qCDebug(lcKit).noquote() << "Failed to jumpTo:" << e.what();
  }
}

void DesktopTabController::remove(int index) {
  const int len = length();
  if (index < 0 || index > len - 1) return;
  const QString key = m_tabs[index]->key;
  const int sel = m_selected;
  int target;
  // With 3 selected, removing index 1 gives 2, which is the same tab at its new place.
  if (index == len - 1 || index < sel) {
    target = std::max(0, sel - 1);
  } else {
    // The selected tab or one after it, not the last: the first tab.
    target = 0;
  }
  auto removed = m_tabs[index];
  m_tabs.erase(m_tabs.begin() + index);
  release(removed);
  jumpTo(target);
  if (onRemoved) onRemoved(index, key);
}

void DesktopTabController::closeBy(const std::optional<QString>& key) {
  if (!key) {
    if (m_selected >= 0 && m_selected < length()) remove(m_selected);
    return;
  }
  // An unknown key gives -1, which remove ignores.
  remove(indexOf(*key));
}

void DesktopTabController::closeKeys(const QStringList& keys) {
  const QSet<QString> set(keys.begin(), keys.end());
  const auto copy = m_tabs;
  std::vector<std::pair<int, std::shared_ptr<TabInfo>>> removed;
  for (int i = 0; i < int(copy.size()); ++i) {
    if (set.contains(copy[i]->key)) removed.emplace_back(i, copy[i]);
  }
  if (removed.empty()) return;
  const int sel = m_selected;
  const std::optional<QString> selectedKey =
      sel >= 0 && sel < int(copy.size()) ? std::optional(copy[sel]->key) : std::nullopt;
  std::erase_if(m_tabs, [&](const auto& tab) { return set.contains(tab->key); });
  for (const auto& [i, tab] : removed) release(tab);
  const int remaining = length();
  int target;
  if (selectedKey && indexOf(*selectedKey) >= 0) {
    target = indexOf(*selectedKey);
  } else {
    // The selected tab is gone: count the survivors before it and take the one now at that place.
    // With A B C D E and D selected, closing B and D leaves A C E; two survive before D, so E is
    // chosen. If nothing remains, the target is 0.
    int before = 0;
    for (int i = 0; i < std::min(std::max(sel, 0), int(copy.size())); ++i) {
      if (!set.contains(copy[i]->key)) ++before;
    }
    target = std::max(0, std::min(remaining - 1, before));
  }
  jumpTo(target);
  if (onRemoved) {
    // The indexes are those from before the call, not shifted by the other removals.
    for (const auto& [i, tab] : removed) onRemoved(i, tab->key);
  }
}

void DesktopTabController::clear() {
  // The list is emptied first, so an onRelease that looks at the controller finds no tabs. Neither
  // onRemoved nor onSelected is called.
  const auto tabs = std::move(m_tabs);
  m_tabs.clear();
  for (const auto& tab : tabs) release(tab);
  emit changed();
}

bool DesktopTabController::jumpTo(int index, bool callOnSelected) {
  if (index < 0) return false;
  m_selected = index;
  emit changed();
  // An index past the end is stored and announced, but has no key to pass on; this happens after
  // the last remaining tab is removed.
  if (index < length() && (m_inOrOutgoingOnly || callOnSelected) && onSelected)
    onSelected(m_tabs[index]->key);
  return true;
}

bool DesktopTabController::jumpToByKey(const QString& key) {
  return jumpTo(indexOf(key));
}

bool DesktopTabController::jumpToByKeyAndDisplay(const QString& key, int display, bool isCamera) {
  for (int i = 0; i < length(); ++i) {
    const TabInfo& tab = *m_tabs[i];
    if (tab.key != key || !tab.shownDisplay) continue;
    const ShownDisplay shown = tab.shownDisplay();
    // An empty optional never equals a number, so a camera tab without a session cannot match. A
    // remote tab made for display 1 matches 1 until its session reports another.
    const std::optional<int> showing = isCamera ? shown.current : shown.current.value_or(shown.created);
    if (showing == display) return jumpTo(i);
  }
  return false;
}

QWidget* DesktopTabController::widget(const QString& key) const {
  const int index = indexOf(key);
  return index < 0 ? nullptr : m_tabs[index]->page.data();
}

}  // namespace app::desktop
