/*
 * Builds two halves, each a picture and a radio, that mirror one shared property holding the
 * layout type. A press on either runs choose, which awaits the setter and writes the property only
 * after a true answer; the property's notifiers then restyle the pictures and radios. The widgets
 * hold no selection of their own, so a change of the property from elsewhere shows here too.
 */
#include "kit/widgets/kb_layout_type_chooser.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "kit/assets.h"
#include "kit/log.h"
#include "kit/theme.h"
#include "kit/translate.h"

namespace app::common {

namespace {

// Both texts are compared with the property's value, handed to the setter and used as translation
// keys, so a rewording changes more than the label.
const QString kIso = QStringLiteral("ISO");
const QString kNotIso = QStringLiteral("Not ISO");

// The picture's border while its layout is the current one.
QString frameStyle(bool selected) {
  return QStringLiteral(
             "QPushButton{border:4px solid %1;border-radius:6px;padding:4px;background:transparent;}")
      .arg(selected ? QStringLiteral("rgba(202,247,2,125)") : QStringLiteral("transparent"));
}

}  // namespace

KBLayoutTypeChooser::KBLayoutTypeChooser(WindowContext& ctx, std::shared_ptr<QProperty<QString>> current,
                                         Setter setter, QWidget* parent)
    : QWidget(parent), m_current(std::move(current)), m_setter(std::move(setter)) {
  // Two halves of 176 and a divider of 8 fill the 360 pixels exactly.
  setFixedSize(kWidth, kHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addStretch();
  row->addWidget(half(ctx, kIso));
  auto* divider = new QFrame;
  divider->setFixedWidth(kDividerHalfWidth * 2);
  divider->setObjectName(QStringLiteral("kbDivider"));
  // The left margin of 3 puts the line in the middle of the 8 pixels.
  divider->setStyleSheet(
      QStringLiteral("QFrame#kbDivider{border:none;border-left:1px solid %1;margin-left:%2px;}")
          .arg(ctx.theme().color().divider.name(QColor::HexArgb))
          .arg(kDividerHalfWidth - 1));
  row->addWidget(divider);
  row->addWidget(half(ctx, kNotIso));
  row->addStretch();
}

QWidget* KBLayoutTypeChooser::half(WindowContext& ctx, const QString& type) {
  auto* column = new QWidget;
  column->setFixedWidth(kHalfWidth);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // 36 is both sides of layout margin 10, border 4 and padding 4, which leaves a 140 by 70
  // picture.
  const int imageWidth = kHalfWidth - 36;
  const QString asset = type == kIso ? QStringLiteral("kb_layout_iso") : QStringLiteral("kb_layout_not_iso");
  auto* picture = new QPushButton;
  picture->setObjectName(type == kIso ? QStringLiteral("kbIso") : QStringLiteral("kbNotIso"));
  picture->setCursor(Qt::PointingHandCursor);
  picture->setIcon(QPixmap::fromImage(renderAsset(asset, imageWidth, imageWidth / 2)));
  picture->setIconSize(QSize(imageWidth, imageWidth / 2));
  picture->setFlat(true);
  auto* pictureBox = new QHBoxLayout;
  pictureBox->setContentsMargins(10, 6, 10, 6);
  pictureBox->addWidget(picture);
  layout->addLayout(pictureBox);

  auto* radioRow = new QHBoxLayout;
  radioRow->setContentsMargins(0, 0, 0, 0);
  radioRow->addStretch();
  auto* radio = new QRadioButton(translate(ctx, type));
  radio->setAutoExclusive(false);
  radio->setCursor(Qt::PointingHandCursor);
  radioRow->addWidget(radio);
  radioRow->addStretch();
  layout->addLayout(radioRow);
  layout->addStretch();

  auto follow = [this, picture, radio, type] {
    const bool selected = m_current->value() == type;
    picture->setStyleSheet(frameStyle(selected));
    radio->setChecked(selected);
  };
  // addNotifier reports later changes only, so the first state is set by hand.
  follow();
  // The notifiers go with the members, before QWidget deletes the children that the callback
  // points to.
  m_follow.push_back(m_current->addNotifier(follow));
  connect(picture, &QPushButton::clicked, this, [this, type] { choose(type); });
  // A radio never unticks itself: the current layout decides what it shows.
  connect(radio, &QRadioButton::clicked, this, [this, type, follow] {
    follow();
    choose(type);
  });
  return column;
}

QCoro::Task<> KBLayoutTypeChooser::choose(QString type) {
  if (!m_setter) co_return;
  auto current = m_current;  // the chooser may go while the setter runs
  bool taken = false;
  try {
    taken = co_await m_setter(type);
  } catch (const std::exception& e) {
    qCDebug(lcKit).noquote() << "Failed to set the keyboard layout type:" << e.what();
  }
  // A setter that threw leaves this false, and the old layout stays shown.
  if (taken) *current = type;
}

}  // namespace app::common
