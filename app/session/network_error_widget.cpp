/*
 * Builds a column with a tip, a button and an error label, and keeps both labels in step with two
 * properties of the user model. One lambda writes the labels: it runs once while the view is
 * built, and from then on whenever a notifier reports a change. The notifiers belong to a child
 * object of the view, so they end with it.
 */
#include "session/network_error_widget.h"

#include <QLabel>
#include <QProperty>
#include <QVBoxLayout>

#include "core/call_scope.h"
#include "core/window_context.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "session/peer_tab_model.h"

namespace app::common {

namespace {

// A QPropertyNotifier unsubscribes when it is destroyed, so it has to be kept somewhere for as
// long as the view is shown.
class NetworkErrorBinding : public QObject {
 public:
  NetworkErrorBinding(QObject* view, const std::function<void()>& refresh, models::UserModel& user)
      : QObject(view),
        m_error(user.networkError.addNotifier(refresh)),
        m_serverError(user.serverError.addNotifier(refresh)) {}

 private:
  QPropertyNotifier m_error, m_serverError;
};

}  // namespace

QWidget* netWorkErrorWidget(WindowContext& ctx) {
  models::UserModel& user = models::PeerLists::of(ctx).user;
  auto* view = new QWidget;
  auto* column = new QVBoxLayout(view);
  column->setSpacing(0);
  column->addStretch();
  auto* tip = new QLabel(translate(ctx, QStringLiteral("network_error_tip")));
  tip->setObjectName(QStringLiteral("networkErrorTip"));
  tip->setAlignment(Qt::AlignCenter);
  column->addWidget(tip, 0, Qt::AlignHCenter);
  column->addSpacing(16);
  column->addWidget(dialogButton(ctx, QStringLiteral("Retry"),
                                 [&ctx] {
                                   // The work starts in the window's scope and captures the
                                   // context alone, so it needs nothing from the view.
                                   ctx.scope().start(
                                       [&] { return models::PeerLists::of(ctx).user.refreshCurrentUser(); },
                                       "netWorkErrorWidget", "refreshCurrentUser");
                                 }),
                    0, Qt::AlignHCenter);
  column->addSpacing(16);
  auto* error = new QLabel;
  error->setObjectName(QStringLiteral("networkErrorText"));
  error->setTextInteractionFlags(Qt::TextSelectableByMouse);
  error->setAlignment(Qt::AlignCenter);
  error->setWordWrap(true);
  QFont font = error->font();
  font.setPixelSize(11);
  error->setFont(font);
  error->setStyleSheet(QStringLiteral("QLabel#networkErrorText{color:#F44336;}"));
  // The whole width: a wrapped line stays as wide as the view allows.
  column->addWidget(error);
  column->addStretch();
  auto refresh = [&user, tip, error] {
    tip->setVisible(!user.serverError.value());
    error->setText(user.networkError.value());
  };
  // The notifiers report later changes only; without this call the labels would miss the values
  // already set.
  refresh();
  new NetworkErrorBinding(view, refresh, user);
  return view;
}

}  // namespace app::common
