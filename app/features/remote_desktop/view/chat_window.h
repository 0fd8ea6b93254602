// The floating chat window over a session page: 250 x 350, a 38-pixel title
// bar (chat bubble, "Chat", close) that drags it, and the chat page of the
// session's chat model. Where it lies is remembered for the user
// (DraggablePositions::chat).
#pragma once

#include <QPointF>
#include <QProperty>

class QWidget;

namespace app {
class WindowContext;
}
namespace app::models {
class ChatModel;
}

namespace app::desktop::widgets {

class Draggable;

// Made over `host` at the stored position, or at `chatInitPos` (then stored)
// when none is stored yet.
Draggable* makeDraggableChatWindow(WindowContext& ctx, models::ChatModel& model, QPointF chatInitPos,
                                   QWidget* host);

// Lies over the session view while `middleBlocked` is set and takes the
// pointer there; a press lets the view have it again. It stays under the
// view's own floating parts (the toolbar).
QWidget* makeMiddleBlock(QProperty<bool>& middleBlocked, QWidget* view);

}  // namespace app::desktop::widgets
