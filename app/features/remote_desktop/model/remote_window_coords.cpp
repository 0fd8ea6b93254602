/*
 * Carries a remote window's canvas, cursor and rectangles between windows as JSON text, and works
 * out where the other windows lie relative to this one. The callable from remoteWindowCoordsLookup
 * asks the main window for the records, parses them one by one, reads this window's frame and adds
 * an offset to each record. Bad input travels as exceptions inside the parser, as an error value
 * out of fromJsonText, and as an exception again through the coroutines, until the callable logs
 * it and answers with nothing.
 */
#include "features/remote_desktop/model/remote_window_coords.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/consts.h"
#include "core/window_context.h"
#include "features/remote_desktop/log.h"
#include "features/remote_desktop/model/cursor_model.h"
#include "session/model.h"
#include "session/multi_window_manager.h"

namespace app::models {

namespace {

using ordered_json = nlohmann::ordered_json;

// Each inner pair starts with a string, so nlohmann builds an object here, not an array.
ordered_json rectJson(const QRectF& r) {
  return {{"l", r.left()}, {"t", r.top()}, {"w", r.width()}, {"h", r.height()}};
}

// Every number must be a real in the text: 1.0, not 1.
double real(const ordered_json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) throw std::invalid_argument(std::string("missing key \"") + key + "\"");
  // The parser stores 1 as an integer, so it is refused rather than converted. A NaN or infinity
  // is refused too, because dump() writes it as null.
  if (!it->is_number_float())
    throw std::invalid_argument(std::string("\"") + key + "\" is not a real number");
  return it->get<double>();
}

// The result points into parent, so the parsed document must outlive it.
const ordered_json& object(const ordered_json& parent, const char* key) {
  const auto it = parent.find(key);
  if (it == parent.end() || !it->is_object())
    throw std::invalid_argument(std::string("\"") + key + "\" is not an object");
  return *it;
}

// Built from two corners: l=10, t=20, w=100, h=50 gives (10,20) and (110,70).
QRectF rectOf(const ordered_json& o) {
  const double l = real(o, "l"), t = real(o, "t");
  return QRectF(QPointF(l, t), QPointF(l + real(o, "w"), t + real(o, "h")));
}

}  // namespace

// Values are matched by position, so their order must follow the fields of CanvasCoords.
CanvasCoords CanvasCoords::fromCanvasModel(const CanvasModel& c) {
  return {c.x, c.y, c.scale, c.scrollX, c.scrollY, c.scrollStyle, c.size};
}

CursorCoords CursorCoords::fromCursorModel(const CursorModel& cursor) {
  return {cursor.offset()};
}

// relativeOffset is left out, since it depends on the window that reads the record;
// fillRemoteCoordsAndGetCurFrame sets it there.
QString RemoteWindowCoords::toJsonText() const {
  ordered_json canvasJson = {{"x", canvas.x},
                             {"y", canvas.y},
                             {"scale", canvas.scale},
                             {"scrollX", canvas.scrollX},
                             {"scrollY", canvas.scrollY},
                             {"scrollStyle", nameOf(canvas.scrollStyle).toStdString()},
                             {"size", {{"w", canvas.size.width()}, {"h", canvas.size.height()}}}};
  ordered_json record = {{"canvas", std::move(canvasJson)},
                         {"cursor", {{"offset_x", cursor.offset.x()}, {"offset_y", cursor.offset.y()}}},
                         {"windowRect", rectJson(windowRect)},
                         {"remoteRect", rectJson(remoteRect)}};
  return QString::fromStdString(record.dump());
}

// The caller gets a complete record or the reason for the first failure, never a half-filled one.
tl::expected<RemoteWindowCoords, QString> RemoteWindowCoords::fromJsonText(const QString& text) {
  try {
    const ordered_json doc = ordered_json::parse(text.toStdString());
    if (!doc.is_object()) throw std::invalid_argument("not a JSON object");
    RemoteWindowCoords r;
    const ordered_json& c = object(doc, "canvas");
    r.canvas.x = real(c, "x");
    r.canvas.y = real(c, "y");
    r.canvas.scale = real(c, "scale");
    r.canvas.scrollX = real(c, "scrollX");
    r.canvas.scrollY = real(c, "scrollY");
    const auto style = c.find("scrollStyle");
    if (style == c.end() || !style->is_string()) throw std::invalid_argument("\"scrollStyle\" is not a text");
    // The inner try keeps an unknown style name from reaching the outer catch, which would reject
    // the whole record. A missing or non-text style still does.
    try {
      r.canvas.scrollStyle = scrollStyleFromString(QString::fromStdString(style->get<std::string>()));
    } catch (const std::invalid_argument&) {
      r.canvas.scrollStyle = ScrollStyle::scrollauto;
    }
    const ordered_json& size = object(c, "size");
    r.canvas.size = QSizeF(real(size, "w"), real(size, "h"));
    const ordered_json& cursor = object(doc, "cursor");
    r.cursor.offset = QPointF(real(cursor, "offset_x"), real(cursor, "offset_y"));
    r.windowRect = rectOf(object(doc, "windowRect"));
    r.remoteRect = rectOf(object(doc, "remoteRect"));
    return r;
  } catch (const std::exception& e) {
    return tl::make_unexpected(QString::fromUtf8(e.what()));
  }
}

QCoro::Task<std::vector<RemoteWindowCoords>> getOtherRemoteWindowCoordsFromMain(WindowContext& ctx) {
  auto call = ctx.winManager().call(WindowType::Main, QStringLiteral("remote_window_coords"),
                                    QString::number(ctx.windowId()));
  const utils::MultiWindowCallResult answer = co_await std::move(call);
  if (!answer) throw std::runtime_error((answer.error().code + ": " + answer.error().message).toStdString());
  std::vector<RemoteWindowCoords> records;
  // No answer counts as no records, not as a failure.
  if (!answer->isValid() || answer->isNull()) co_return records;
  const QJsonDocument doc = QJsonDocument::fromJson(answer->toString().toUtf8());
  if (!doc.isArray()) throw std::runtime_error("the remote windows' records are no list");
  // Each element is itself a JSON text, not a nested object. Any other element becomes an empty
  // string, which fails to parse, and one bad record fails the whole call.
  for (const QJsonValue& text : doc.array()) {
    auto record = RemoteWindowCoords::fromJsonText(text.toString());
    if (!record) throw std::runtime_error(record.error().toStdString());
    records.push_back(std::move(*record));
  }
  co_return records;
}

QCoro::Task<std::optional<QRectF>> fillRemoteCoordsAndGetCurFrame(WindowContext& ctx,
                                                                  std::vector<RemoteWindowCoords>& list) {
  // The frame is read only after this wait, so the offsets use the window's position at that time.
  // ctx and list are references and must live until the task ends.
  auto others = getOtherRemoteWindowCoordsFromMain(ctx);
  std::vector<RemoteWindowCoords> records = co_await std::move(others);
  // A missing host is turned into an error value so that it takes the same exit as a failed frame
  // query, with list untouched.
  const auto frame = ctx.host()
                         ? ctx.host()->frameOf(ctx.windowId())
                         : tl::expected<QRect, runner::ChannelError>(tl::unexpected(runner::ChannelError{}));
  if (!frame) {
    qCDebug(lcRemoteDesktop).noquote()
        << QStringLiteral("Failed to get frame of window %1, it may be hidden").arg(ctx.windowId());
    co_return std::nullopt;
  }
  for (RemoteWindowCoords& record : records) {
    // A record at (1500,200) seen from a frame at (1000,100) gets the offset (500,100).
    record.relativeOffset = record.windowRect.topLeft() - QPointF(frame->topLeft());
    list.push_back(std::move(record));
  }
  co_return QRectF(*frame);
}

RemoteWindowCoordsLookup remoteWindowCoordsLookup(FFI& ffi) {
  return
      [f = QPointer<FFI>(&ffi)](std::vector<RemoteWindowCoords>& list) -> QCoro::Task<std::optional<QRectF>> {
        if (!f) co_return std::nullopt;
        try {
          auto fill = fillRemoteCoordsAndGetCurFrame(f->context(), list);
          co_return co_await std::move(fill);
        } catch (const std::exception& e) {
          qCWarning(lcRemoteDesktop).noquote()
              << "[FFI] remote window coordinates: " + QString::fromUtf8(e.what());
          // After an exception the list is empty, including whatever the caller had put in it; a
          // missing frame leaves it as it was.
          list.clear();
          co_return std::nullopt;
        }
      };
}

}  // namespace app::models
