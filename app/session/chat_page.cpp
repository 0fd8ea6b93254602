/*
 * Draws the conversation the chat model holds as current and feeds what is typed back to the
 * model. Every `changed` signal of the model discards the message rows and builds them again, so
 * the page keeps no message list of its own. Each edit of the input is copied to the model's
 * `inputText`, from which a page created later takes its draft. The send button goes through
 * sendInput, while Enter is caught by the event filter and decided by the model. Bubble widths
 * follow the page width, both when rows are built and on a resize.
 */
#include "session/chat_page.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "session/chat_model.h"

namespace app::desktop::widgets {

namespace {

QString css(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

constexpr int kMaxInputLines = 5;
// The input's document margins, padding and border around its lines.
constexpr int kInputFrame = 18;
// The bubble's inner margins, left and right.
constexpr int kBubbleMargins = 20;

// A wrapped label takes the size it is given: as wide as its longest line, at
// most the bubble's, and as high as its lines at that width.
void fitText(QLabel* text, int bubbleWidth) {
  // A width of at least 1 keeps the wrap rectangle valid however narrow the bubble is.
  const int most = std::max(1, bubbleWidth - kBubbleMargins);
  // The height of 100000 is only room to measure in; the width alone decides where lines break.
  const QRect natural = text->fontMetrics().boundingRect(QRect(0, 0, most, 100000),
                                                         Qt::TextWordWrap | Qt::TextExpandTabs, text->text());
  // The 2 extra pixels are slack, so that a line which just fits is not wrapped again by the
  // label. For a bubble of 210, `most` is 190: a text 100 wide gives 102, one 189 wide stops at
  // 190.
  const int width = std::min(most, natural.width() + 2);
  text->setFixedSize(width, text->heightForWidth(width));
}

}  // namespace

QString chatTimeText(const QDateTime& at) {
  return at.time().toString(QStringLiteral("H:mm"));
}

ChatPage::ChatPage(WindowContext& ctx, models::ChatModel& model, std::optional<ChatPageType> type,
                   QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_model(&model), m_type(type) {
  setObjectName(QStringLiteral("chatPage"));
  setAttribute(Qt::WA_StyledBackground);
  const common::ThemeTokens& t = ctx.theme().tokens();
  setStyleSheet(QStringLiteral("QWidget#chatPage{background:%1;}").arg(css(t.scaffoldBackground)));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 8);
  column->setSpacing(6);
  m_scroll = new QScrollArea;
  m_scroll->setObjectName(QStringLiteral("chatMessages"));
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setStyleSheet(QStringLiteral("QScrollArea,QScrollArea>QWidget>QWidget{background:transparent;}"));
  m_list = new QWidget;
  m_rows = new QVBoxLayout(m_list);
  m_rows->setContentsMargins(8, 8, 8, 4);
  m_rows->setSpacing(6);
  m_scroll->setWidget(m_list);
  column->addWidget(m_scroll, 1);

  m_inputRow = new QWidget;
  auto* row = new QHBoxLayout(m_inputRow);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(4);
  m_input = new QPlainTextEdit;
  m_input->setObjectName(QStringLiteral("chatInput"));
  m_input->setPlaceholderText(common::translate(ctx, QStringLiteral("Write a message")));
  m_input->setLayoutDirection(Qt::LeftToRight);
  QFont font = m_input->font();
  font.setPixelSize(14);
  m_input->setFont(font);
  m_input->setTabChangesFocus(true);
  // The theme may leave the title colour unset; an invalid colour falls back to the one for text
  // on the background.
  const QColor text = t.titleLarge.color.isValid() ? t.titleLarge.color : t.onBackground;
  m_input->setStyleSheet(QStringLiteral("QPlainTextEdit#chatInput{background:%1;color:%2;border:1px solid %3;"
                                        "border-radius:10px;padding:2px 4px;}")
                             .arg(css(t.background), css(text), css(t.color.border)));
  m_input->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Measured from the font set above and captured by the handler below, so both heights use the
  // same line size.
  const int line = QFontMetrics(font).lineSpacing();
  m_input->setFixedHeight(line + kInputFrame);
  m_input->setPlainText(model.inputText);
  // The filter sees Enter before the editor does, which is what lets the page send instead of
  // breaking the line.
  m_input->installEventFilter(this);
  connect(m_input, &QPlainTextEdit::textChanged, this, [this, line] {
    if (!m_model) return;
    // While `m_syncing` is set the change came from the model, so it is not written back.
    if (!m_syncing) m_model->inputText = m_input->toPlainText();
    // Grows with its lines, up to five; scrolls beyond.
    const int count = m_input->document()->lineCount();
    const int lines = std::clamp(count, 1, kMaxInputLines);
    // With a line of 17 pixels, three lines give 3 * 17 + 18 = 69; from five lines on the height
    // stays at 103.
    m_input->setFixedHeight(lines * line + kInputFrame);
    m_input->setVerticalScrollBarPolicy(count > kMaxInputLines ? Qt::ScrollBarAsNeeded
                                                               : Qt::ScrollBarAlwaysOff);
  });
  row->addWidget(m_input, 1);
  m_send = new QToolButton;
  m_send->setObjectName(QStringLiteral("chatSend"));
  m_send->setAutoRaise(true);
  m_send->setIcon(common::icon(QStringLiteral("send"), t.primary, 20));
  m_send->setIconSize(QSize(20, 20));
  m_send->setToolTip(common::translate(ctx, QStringLiteral("Send")));
  connect(m_send, &QToolButton::clicked, this, [this] { sendInput(); });
  row->addWidget(m_send, 0, Qt::AlignBottom);
  column->addWidget(m_inputRow);

  // Focus requests of the model go to this field from now on; with several pages on one model, the
  // one built last gets them.
  model.inputNode = m_input;
  connect(&model, &models::ChatModel::changed, this, [this] { rebuild(); });
  rebuild();
}

// True hides the input row at the next rebuild. Without the client hook, or when the hook finds no
// client for the current connection id, the page stays writable.
bool ChatPage::readOnly() const {
  if (!m_model || m_type != ChatPageType::desktopCM) return false;
  const models::CmHooks& cm = m_model->cm;
  if (!cm.clientById) return false;
  const auto client = cm.clientById(m_model->currentKey().connId);
  return client && client->disconnected;
}

// Relies on rebuild adding the bubbles oldest first, since the labels are found in the order of
// the child widgets.
QStringList ChatPage::shownTexts() const {
  QStringList out;
  for (auto* label : m_list->findChildren<QLabel*>(QStringLiteral("chatText"))) out << label->text();
  return out;
}

void ChatPage::sendInput() {
  if (!m_model) return;
  // Taken before anything is emptied, because clearing the field also changes `inputText` through
  // the textChanged handler.
  const QString text = m_input->toPlainText();
  m_model->send(models::ChatMessage{m_model->me(), QDateTime::currentDateTime(), text});
  m_model->inputText.clear();
  // Also brings the field back to the height of one line, through the same handler.
  m_input->clear();
}

// Returning true keeps the key from the editor; returning false lets the editor handle it, for
// example by inserting a line break.
bool ChatPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_input && event->type() == QEvent::KeyPress && m_model) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // onInputEnter works on the model's text, not on the widget, so the two must agree before
      // the call.
      m_model->inputText = m_input->toPlainText();
      // Qt does not tell the two Shift keys apart; either inserts a line break.
      if (!m_model->onInputEnter(key->modifiers().testFlag(Qt::ShiftModifier))) return false;
      // The model may have emptied or changed its text while handling the key; the field then
      // takes over that text. Skipping the equal case avoids resetting the cursor for nothing.
      if (m_input->toPlainText() != m_model->inputText) {
        m_syncing = true;
        m_input->setPlainText(m_model->inputText);
        m_syncing = false;
      }
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ChatPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Must match the formula in rebuild, or bubbles would change size between a resize and the next
  // message. A page 400 wide gives 280; one 80 wide would give 56 and is raised to 60.
  const int maxWidth = std::max(60, int(width() * 0.7));
  for (auto* bubble : m_list->findChildren<QWidget*>(QStringLiteral("chatBubble"))) {
    bubble->setMaximumWidth(maxWidth);
    if (auto* text = bubble->findChild<QLabel*>(QStringLiteral("chatText"))) fitText(text, maxWidth);
  }
}

void ChatPage::rebuild() {
  if (!m_model) return;
  m_inputRow->setVisible(!readOnly());
  // takeAt hands the layout item to the caller but leaves its widget alone, so both are deleted
  // here. The stretch item has no widget, and deleting a null pointer does nothing.
  while (QLayoutItem* item = m_rows->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const common::ThemeTokens& t = m_ctx.theme().tokens();
  // Null when the current key has no conversation yet; the list then holds only the stretch.
  const models::MessageBody* body = m_model->conversation(m_model->currentKey());
  const QString meId = m_model->me().id;
  const int maxWidth = std::max(60, int(width() * 0.7));
  // Few messages sit at the bottom, above the input.
  m_rows->addStretch(1);
  // Starts as a null date, which differs from every valid one, so the first message gets a date
  // line too.
  QDate day;
  if (body) {
    // Messages are stored newest first; walking backwards puts the oldest at the top.
    for (auto it = body->messages.crbegin(); it != body->messages.crend(); ++it) {
      const models::ChatMessage& m = *it;
      if (m.createdAt.date() != day) {
        day = m.createdAt.date();
        auto* date = new QLabel(day.toString(QStringLiteral("MMMM d, yyyy")));
        date->setObjectName(QStringLiteral("chatDate"));
        date->setAlignment(Qt::AlignCenter);
        date->setStyleSheet(QStringLiteral("color:%1;font-size:11px;").arg(css(t.hintColor)));
        m_rows->addWidget(date);
      }
      // Blank author ids get the accent style; every other the blue-grey one.
      const bool accent = m.author.id.trimmed().isEmpty();
      auto* bubble = new QWidget;
      bubble->setObjectName(QStringLiteral("chatBubble"));
      bubble->setAttribute(Qt::WA_StyledBackground);
      bubble->setMaximumWidth(maxWidth);
      // The squarer lower corner, 2 pixels instead of 8, is on the right for the accent style and
      // on the left for the other.
      bubble->setStyleSheet(QStringLiteral("QWidget#chatBubble{background:%1;border-top-left-radius:8px;"
                                           "border-top-right-radius:8px;border-bottom-left-radius:%2px;"
                                           "border-bottom-right-radius:%3px;}")
                                .arg(accent ? css(t.primary) : QStringLiteral("#607D8B"), accent ? "8" : "2",
                                     accent ? "2" : "8"));
      auto* inside = new QVBoxLayout(bubble);
      inside->setContentsMargins(kBubbleMargins / 2, 6, kBubbleMargins / 2, 6);
      inside->setSpacing(3);
      auto* text = new QLabel(m.text);
      text->setObjectName(QStringLiteral("chatText"));
      // Text such as "<b>hi</b>" from the other side is shown as typed and not rendered as markup.
      text->setTextFormat(Qt::PlainText);
      text->setWordWrap(true);
      text->setTextInteractionFlags(Qt::TextSelectableByMouse);
      text->setStyleSheet(QStringLiteral("color:white;background:transparent;"));
      fitText(text, maxWidth);
      auto* time = new QLabel(chatTimeText(m.createdAt));
      time->setObjectName(QStringLiteral("chatTime"));
      time->setStyleSheet(QStringLiteral("color:white;font-size:8px;background:transparent;"));
      // Text and time line up by the style of the bubble; the side of the page the bubble sits on
      // is decided separately, by `mine`.
      const Qt::Alignment column = accent ? Qt::AlignRight : Qt::AlignLeft;
      inside->addWidget(text, 0, column);
      inside->addWidget(time, 0, column);
      // The local user's messages on the right.
      const bool mine = m.author.id == meId;
      m_rows->addWidget(bubble, 0, mine ? Qt::AlignRight : Qt::AlignLeft);
    }
  }
  // Newest at the bottom, in view.
  QTimer::singleShot(0, m_scroll, [scroll = QPointer<QScrollArea>(m_scroll)] {
    // Runs one turn of the event loop later, because the scroll bar's maximum covers the new rows
    // only after they are laid out.
    if (scroll) scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  });
}

}  // namespace app::desktop::widgets
