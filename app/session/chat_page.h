// ChatPage: the current conversation of a chat model, newest message at the
// bottom under a date line per day, and the line to write the next one. The
// body of the floating chat window over a session, and of the connection
// manager's side page (type desktopCM: read-only once the connection ended).
#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

class QDateTime;
class QPlainTextEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace app {
class WindowContext;
}
namespace app::models {
class ChatModel;
}

namespace app::desktop::widgets {

enum class ChatPageType { desktopCM, mobileMain };

// "9:05", "14:30".
QString chatTimeText(const QDateTime& at);

class ChatPage : public QWidget {
  Q_OBJECT
 public:
  ChatPage(WindowContext& ctx, models::ChatModel& model, std::optional<ChatPageType> type = std::nullopt,
           QWidget* parent = nullptr);

  QPlainTextEdit* input() const { return m_input; }
  QToolButton* sendButton() const { return m_send; }
  // Whether the input line is shown.
  bool readOnly() const;
  // The texts of the messages shown, oldest first.
  QStringList shownTexts() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void sendInput();

  WindowContext& m_ctx;
  QPointer<models::ChatModel> m_model;
  std::optional<ChatPageType> m_type;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_list = nullptr;
  QVBoxLayout* m_rows = nullptr;
  QWidget* m_inputRow = nullptr;
  QPlainTextEdit* m_input = nullptr;
  QToolButton* m_send = nullptr;
  bool m_syncing = false;
};

}  // namespace app::desktop::widgets
