// The state of a session's voice call as the core reports it, for the
// toolbar's call button; the session's chat model gives it as its voice-call
// status (ChatModel::voiceCallStatus) and decides what an incoming call does.
#pragma once

#include <QObject>
#include <QProperty>

namespace app::models {

class FFI;

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

class VoiceCallModel : public QObject {
  Q_OBJECT
 public:
  explicit VoiceCallModel(FFI& session);
  QProperty<VoiceCallStatus> status{VoiceCallStatus::notStarted};
};

// The session's model, made and joined to the session's events on first use.
VoiceCallModel& voiceCallModelOf(FFI& session);

}  // namespace app::models
