// The connection manager's window: waiting for a connection, a connection
// waiting with its three buttons or with "Cancel" alone, accepted, an incoming
// call, a call with the audio menu open, the chat and file-log side pages,
// ended, a camera and a port forward, and tabs with unread badges.
#include <dlfcn.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <nlohmann/json.hpp>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/connection_manager/view/connection_card.h"
#include "features/connection_manager/view/desktop_server_page.h"
#include "session/chat_model.h"
#include "session/cm_file_model.h"
#include "session/model.h"
#include "session/server_model.h"
#include "shell/tour/tour.h"

namespace app::tour {

namespace {

using json = nlohmann::json;

// Registers the connection manager's tour stops, each a callback that builds the window in one
// state. Most stops shape JSON records and give them to openCm, which loads them as the core's
// answers, builds the page and waits for the server model to hold as many clients. A stop then
// changes the models behind the page. Answers live outside the page, so they must be set before it
// is built, and they are withdrawn when it is destroyed. Rounds of the event loop between steps
// let queued work reach the widgets before the next step.
void settleCm(int rounds = 10) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Gives a baseline with every flag spelled out, so a stop copies it and changes just the fields
// its state is about, such as disconnected. With authorized false the client is still waiting to
// be accepted.
json record(int id, const std::string& name, const std::string& peer, bool authorized) {
  return json{{"id", id},
              {"authorized", authorized},
              {"is_file_transfer", false},
              {"is_view_camera", false},
              {"is_terminal", false},
              {"port_forward", ""},
              {"name", name},
              {"avatar", ""},
              {"peer_id", peer},
              {"keyboard", true},
              {"clipboard", true},
              {"audio", false},
              {"file", true},
              {"restart", false},
              {"recording", false},
              {"block_input", false},
              {"privacy_mode", false},
              {"disconnected", false},
              {"from_switch", false},
              {"in_voice_call", false},
              {"incoming_voice_call", false}};
}

// The stand-in core's test control, when the core in this process has it:
// the window is fed the connections each state shows.
void answer(const json& answers) {
  using Configure = bool (*)(const char*);
  // Looking the symbol up among the loaded libraries avoids a link-time dependency. When it is
  // absent the pointer is null and the answers are dropped without an error. The cast checks
  // nothing, so Configure must match the exported function. The text lives in a temporary string,
  // valid only during the call.
  if (auto configure = reinterpret_cast<Configure>(dlsym(RTLD_DEFAULT, "standin_configure")))
    configure(json{{"answers", answers}}.dump().c_str());
}

// What a stop needs once the window is up: the page to resize and the model to alter. It owns
// neither of them.
struct CmStop {
  cm::DesktopServerPage* page;
  models::ServerModel& server;
};

// The window's page, fed with `records` as the core's list would give them.
CmStop openCm(TourStop& stop, const std::vector<json>& records) {
  // The window type goes into the context before the global FFI and the page are made, so both are
  // created in a context already marked as a connection manager.
  WindowContext& ctx = stop.ctx;
  ctx.boot().windowDesktopType = DesktopType::cm;
  // Made only when the context has none yet. The chat and file-log stops later use globalFFI()
  // without a check and rely on this line.
  if (!ctx.globalFFI()) initGlobalFFI(ctx);
  // The tour's own presses act at once.
  (void)ctx.bind().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"), QStringLiteral("Y"));
  // Starting from an explicit array matters for the waiting view: with no records it dumps as
  // "[]", where a default json value would dump as "null".
  json list = json::array();
  for (const json& r : records) list.push_back(r);
  // Set before the page is constructed, so its first query already finds them. The client list is
  // passed as JSON text inside the value, not as a nested array.
  answer({{"cm_get_clients_state", {{"value", list.dump()}}},
          {"cm_check_clients_length", {{"value", nullptr}}},
          {"option_synced", {{"value", false}}}});
  auto* page = new cm::DesktopServerPage(ctx, stop.content);
  // The stops of other windows see the core's own answers again.
  QObject::connect(page, &QObject::destroyed, [] {
    // Here the name itself maps to null, unlike an answer object whose value is null. The list
    // also covers names that single stops set before calling openCm, so a stop that sets a new
    // answer needs its name added here. The lambda captures nothing and so doesn't depend on the
    // stop still existing.
    answer({{"cm_get_clients_state", nullptr},
            {"cm_check_clients_length", nullptr},
            {"option_synced", nullptr},
            {"cm_can_elevate", nullptr},
            {"main_get_sound_inputs", nullptr},
            {"main_audio_support_loopback", nullptr}});
  });
  page->resize(stop.content->size());
  page->show();
  models::ServerModel& server = models::ServerModel::of(ctx);
  // Waits for the client count to match, for five seconds at most. A timeout throws nothing and
  // the stop goes on with the clients it has, which is why later lookups check for null. With no
  // records and an empty model the loop ends at once.
  QElapsedTimer timer;
  timer.start();
  while (server.clients().size() != records.size() && timer.elapsed() < 5000) settleCm(1);
  // The count can match before the cards are laid out, so ten more rounds follow.
  settleCm();
  return {page, server};
}

// Tabs are keyed by the connection id as decimal text, so id 1 looks up "1". The result is null
// when the tab or its panel is missing or the widget found is no push button, so callers must
// check it.
QPushButton* buttonOf(models::ServerModel& server, int id, const char* text) {
  auto* tab = qobject_cast<cm::ConnectionPage*>(server.tabController.widget(QString::number(id)));
  if (!tab || !tab->card()->panel()) return nullptr;
  return qobject_cast<QPushButton*>(tab->card()->panel()->button(text));
}

// The file model takes its log payloads as JSON text inside a Qt object, so the tree is dumped to
// a string. An array and a single object both pass through.
QString jobs(const json& list) {
  return QString::fromStdString(list.dump());
}

}  // namespace

void addCmStops(Tour& tour) {
  // The side-page stops use the wide size, which leaves 400 pixels beside the width of a narrow
  // window.
  const QSize narrow(300, 490), wide(700, 490);
  tour.add("cm", "waiting-view", narrow, [](TourStop& stop) { openCm(stop, {}); });
  tour.add("cm", "waiting-three-buttons", narrow, [](TourStop& stop) {
    // Comes before openCm so that the answer is ready when the page is built; the call inside
    // openCm doesn't name this key.
    answer({{"cm_can_elevate", {{"value", true}}}});
    CmStop cm = openCm(stop, {record(1, "Anna Berg", "318604772", false)});
    cm.server.setShowElevation(true);
    settleCm();
  });
  tour.add("cm", "waiting-cancel-only", narrow, [](TourStop& stop) {
    (void)stop.ctx.bind().mainSetOption(QStringLiteral("approve-mode"), QStringLiteral("password"));
    // Gives the option write time to take effect before the page is built.
    settleCm();
    CmStop cm = openCm(stop, {record(1, "Anna Berg", "318604772", false)});
    (void)cm.server.updatePasswordModel();
    // The result of the password model's update is discarded, so only these rounds give it time to
    // finish. Clearing the option sooner could let it read the cleared mode.
    settleCm(30);
    (void)stop.ctx.bind().mainSetOption(QStringLiteral("approve-mode"), QString());
  });
  tour.add("cm", "accepted", narrow,
           [](TourStop& stop) { openCm(stop, {record(1, "Anna Berg", "318604772", true)}); });
  tour.add("cm", "incoming-call", narrow, [](TourStop& stop) {
    json r = record(1, "Anna Berg", "318604772", true);
    // The record stays authorized: the call comes in on a connection that was already accepted.
    r["incoming_voice_call"] = true;
    openCm(stop, {r});
  });
  tour.add("cm", "in-call-audio-menu", narrow, [](TourStop& stop) {
    // Both answers must be in place before the press below opens the audio menu.
    answer({{"main_get_sound_inputs", {{"value", json::array({"Built-in Microphone", "USB Headset"})}}},
            {"main_audio_support_loopback", {{"value", true}}}});
    json r = record(1, "Anna Berg", "318604772", true);
    r["in_voice_call"] = true;
    CmStop cm = openCm(stop, {r});
    // Emitting the signal runs the connected handlers without a mouse event or a release. If the
    // button isn't found, the stop shows the call without its menu.
    if (QPushButton* audio = buttonOf(cm.server, 1, "Audio input")) {
      emit audio->pressed();
    }
    settleCm(30);
  });
  tour.add("cm", "chat-side-page", wide, [](TourStop& stop) {
    CmStop cm = openCm(stop, {record(1, "Anna Berg", "318604772", true)});
    models::ChatModel& chat = *stop.ctx.globalFFI()->chatModel;
    // The key pairs the peer id with the connection id. Both must equal those in the record above,
    // or the messages would belong to another conversation.
    const models::MessageKey key{QStringLiteral("318604772"), 1};
    chat.changeCurrentKey(key);
    // One base time for all three messages keeps them 30 and 60 seconds apart, and they are
    // inserted oldest first.
    const QDateTime at = QDateTime::currentDateTime();
    chat.insertMessage(key, {{QStringLiteral("318604772"), QStringLiteral("Anna Berg")},
                             at.addSecs(-90),
                             QStringLiteral("Hello, I am looking at the printer settings now.")});
    chat.insertMessage(key, {chat.me(), at.addSecs(-60), QStringLiteral("Thanks, go ahead.")});
    chat.insertMessage(key, {{QStringLiteral("318604772"), QStringLiteral("Anna Berg")},
                             at,
                             QStringLiteral("Done: the queue is empty again.")});
    (void)chat.toggleCMSidePage();
    // Fits the page to the content again once the side page has been toggled.
    cm.page->resize(stop.content->size());
    settleCm(20);
  });
  tour.add("cm", "file-log-side-page", wide, [](TourStop& stop) {
    json r = record(2, "Build Server", "264019883", true);
    r["is_file_transfer"] = true;
    openCm(stop, {r});
    models::CmFileModel& files = models::CmFileModel::of(stop.ctx);
    // The selected client, the record's id and each connId below are all 2, which ties the log
    // rows to this connection.
    files.updateCurrentClientId(2);
    settleCm();
    // Four transfers in four states: finished with 4200000 of 4200000 bytes, running with 41000000
    // of 98000000 (about 42 percent), cancelled, and failed with an error text.
    files.onFileTransferLog(
        QJsonObject{{"transfer", jobs(json::array({{{"connId", 2},
                                                    {"id", 1},
                                                    {"dataSource", "/Users/anna/report.pdf"},
                                                    {"totalSize", 4200000},
                                                    {"finishedSize", 4200000},
                                                    {"done", true}},
                                                   {{"connId", 2},
                                                    {"id", 2},
                                                    {"dataSource", "/Users/anna/Movies/demo.mov"},
                                                    {"isRemote", true},
                                                    {"totalSize", 98000000},
                                                    {"finishedSize", 41000000},
                                                    {"transferred", 41000000}},
                                                   {{"connId", 2},
                                                    {"id", 3},
                                                    {"dataSource", "/Users/anna/old.zip"},
                                                    {"totalSize", 1000},
                                                    {"cancel", true}},
                                                   {{"connId", 2},
                                                    {"id", 4},
                                                    {"dataSource", "/Users/anna/locked.db"},
                                                    {"totalSize", 2000},
                                                    {"error", "Permission denied"}}}))}});
    // Directory, rename and remove events each carry one object, where the transfer event carries
    // an array.
    files.onFileTransferLog(
        QJsonObject{{"create_dir", jobs({{"connId", 2}, {"id", 5}, {"path", "/Users/anna/New"}})}});
    files.onFileTransferLog(
        QJsonObject{{"rename", jobs({{"connId", 2}, {"path", "/Users/anna/a.txt"}, {"newName", "b.txt"}})}});
    files.onFileTransferLog(
        QJsonObject{{"remove", jobs({{"connId", 2}, {"id", 6}, {"path", "/Users/anna/tmp.log"}})}});
    (void)stop.ctx.globalFFI()->chatModel->toggleCMFilePage();
    settleCm(20);
  });
  tour.add("cm", "ended", narrow, [](TourStop& stop) {
    // Authorized stays true, so this is a connection that was accepted and then ended.
    json r = record(1, "Anna Berg", "318604772", true);
    r["disconnected"] = true;
    openCm(stop, {r});
  });
  tour.add("cm", "camera", narrow, [](TourStop& stop) {
    json r = record(3, "Front Desk", "740556218", true);
    r["is_view_camera"] = true;
    r["audio"] = true;
    openCm(stop, {r});
  });
  tour.add("cm", "port-forward", narrow, [](TourStop& stop) {
    json r = record(4, "Ops", "176230954", true);
    // A port forward is marked by its target text, not by a flag of its own like the file and
    // camera sessions.
    r["port_forward"] = "127.0.0.1:5432";
    openCm(stop, {r});
  });
  tour.add("cm", "tabs-with-badges", narrow, [](TourStop& stop) {
    CmStop cm = openCm(stop, {record(1, "Anna Berg", "318604772", true), record(2, "Bo", "264019883", true),
                              record(3, "Chen", "740556218", false)});
    // The lookup is checked because openCm may have timed out with fewer clients than records.
    if (auto c = cm.server.clientById(2)) c->unreadCount = 3;
    if (auto c = cm.server.clientById(3)) c->unreadCount = 1;
    // Brings the first tab to the front, so the two clients with unread counts stay in the
    // background.
    cm.server.tabController.jumpTo(0, false);
    settleCm();
  });
}

}  // namespace app::tour
