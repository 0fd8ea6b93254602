// A peer as the peer lists show it, and the lists it can be shown in.
#pragma once

#include <QString>

namespace app::models {

struct Peer {
  QString id;
  QString hostname;
  QString username;
  QString alias;
  QString note;
};

// The home page's peer lists.
enum class PeerTabIndex { recent, fav, lan, ab, group };

}  // namespace app::models
