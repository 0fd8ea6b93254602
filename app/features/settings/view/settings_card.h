// The pieces every settings page is made of: a titled card, a check box row
// with an optional tip icon, the pushable navigator of a page, and the wrapper
// that blocks a page while a peer watches or controls this computer.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QPropertyNotifier>
#include <QStackedWidget>
#include <functional>
#include <memory>

class QVBoxLayout;

namespace app {
class WindowContext;
}
namespace app::common {
class BlockFlag;
}

namespace app::settings {

// A rounded card with its title over a column of rows.
class SettingsCard : public QFrame {
  Q_OBJECT
 public:
  SettingsCard(WindowContext& ctx, const QString& title, QWidget* parent = nullptr);
  void addRow(QWidget* row);
  QVBoxLayout* rows() const { return m_rows; }

 private:
  QVBoxLayout* m_rows;
};

// A check box whose changes go to `onChanged`; it does not tick itself, the
// page sets it from what was stored.
QCheckBox* settingsCheckBox(WindowContext& ctx, const QString& label, bool checked, bool enabled,
                            std::function<void(bool)> onChanged);

// A page's own stack: the page at the bottom, pushed pages over it.
class SettingsNavigator : public QStackedWidget {
  Q_OBJECT
 public:
  explicit SettingsNavigator(QWidget* root, QWidget* parent = nullptr);
  void push(QWidget* page);
  // Back to the page under the top one; the root stays.
  void pop();
  int depth() const { return count(); }
};

// `content` disabled while incoming video connections run, and behind the
// remote-input block (a controlling peer moved the pointer lately).
class BlockedPage : public QWidget {
  Q_OBJECT
 public:
  BlockedPage(WindowContext& ctx, QWidget* content, QWidget* parent = nullptr);
  QWidget* content() const { return m_content; }
  const std::shared_ptr<common::BlockFlag>& block() const { return m_block; }

 private:
  QWidget* m_content;
  std::shared_ptr<common::BlockFlag> m_block;
  QPropertyNotifier m_video;
};

// The column of cards of a page, scrolled, as a navigator's root.
QWidget* scrolledColumn(QWidget* column);

}  // namespace app::settings
