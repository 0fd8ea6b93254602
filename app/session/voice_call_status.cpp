/*
 * Makes one voice-call model per session, as its child object, and lets four session events and
 * the chat reset hook set its status.
 */
#include "session/voice_call_status.h"

#include <QPointer>

#include "session/model.h"

namespace app::models {

VoiceCallModel::VoiceCallModel(FFI& session) : QObject(&session) {}

VoiceCallModel& voiceCallModelOf(FFI& session) {
  if (auto* existing = session.findChild<VoiceCallModel*>(QString(), Qt::FindDirectChildrenOnly))
    return *existing;
  auto* model = new VoiceCallModel(session);
  // The routes and the hook are stored in the session, so they check a weak pointer in case the
  // model is gone.
  QPointer<VoiceCallModel> weak(model);
  auto route = [weak](VoiceCallStatus status) {
    return [weak, status](const QJsonObject&) -> QCoro::Task<void> {
      if (weak) weak->status = status;
      co_return;
    };
  };
  session.setEventRoute(QStringLiteral("on_voice_call_waiting"), route(VoiceCallStatus::waitingForResponse));
  session.setEventRoute(QStringLiteral("on_voice_call_started"), route(VoiceCallStatus::connected));
  session.setEventRoute(QStringLiteral("on_voice_call_closed"), route(VoiceCallStatus::notStarted));
  session.setEventRoute(QStringLiteral("on_voice_call_incoming"), route(VoiceCallStatus::incoming));
  // The hook set before is kept and called too, so the model adds to the chain and does not
  // replace it.
  auto previous = session.siblings.chatVoiceCallReset;
  session.siblings.chatVoiceCallReset = [weak, previous] {
    if (weak) weak->status = VoiceCallStatus::notStarted;
    if (previous) previous();
  };
  return *model;
}

}  // namespace app::models
