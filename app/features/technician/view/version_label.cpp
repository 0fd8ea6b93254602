/*
 * Shows the app's version on a flat button pushed to the trailing edge of its row, and runs the
 * caller's action on a click.
 */
#include "features/technician/view/version_label.h"

#include <QCoreApplication>
#include <QHBoxLayout>

namespace app::technician {

GlimmersteadVersionLabel::GlimmersteadVersionLabel(std::function<void()> action, QWidget* parent)
    : QWidget(parent), m_button(new QPushButton) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 8);
  row->addStretch();
  m_button->setObjectName(QStringLiteral("versionLabel"));
  m_button->setProperty("kind", "text");
  m_button->setToolTip(QStringLiteral("Check for updates"));
  m_button->setStyleSheet(QStringLiteral("padding:4px;font-size:12px;"));
  // The package's version is known at start here; without one the text stays empty.
  const QString version = QCoreApplication::applicationVersion();
  m_button->setText(version.isEmpty() ? QString() : QStringLiteral("Version ") + version);
  connect(m_button, &QPushButton::clicked, this, [action = std::move(action)] {
    // Calling an empty std::function throws, so a label made without an action ignores the click.
    if (action) action();
  });
  row->addWidget(m_button);
}

}  // namespace app::technician
