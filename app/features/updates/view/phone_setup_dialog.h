// The phone setup dialog over the Host page and the QR code it paints.
#pragma once

#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace app {
class WindowContext;
}

namespace app::updates {

class PhoneSetupState;

// The agent's QR rows, painted only when they are a valid symbol: modules of
// floor(min(w, h) / (n + 8)) on a white square with a 4-module quiet zone.
class PhoneQRCode : public QWidget {
  Q_OBJECT
 public:
  explicit PhoneQRCode(QWidget* parent = nullptr);
  void setRows(const QStringList& rows);
  QSize sizeHint() const override { return {264, 264}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QStringList m_rows;
  QString m_joined;
};

// Shows the dialog, which only its buttons close; completes once it has closed.
QCoro::Task<void> showPhoneSetup(WindowContext& ctx, const QString& agent);

// The dialog's tag while it shows.
inline constexpr char kPhoneSetupTag[] = "glimmerstead-phone-setup";

}  // namespace app::updates
