// The argument encoders of a window's call frame. Each encoder fills a record
// that the core allocated; the core takes the record over with the call.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

#include "core/bridge/native_ports.h"
#include "core/bridge/velmoran_wire.h"

namespace app::generated_bridge {

class VelmoranPlatform {
 public:
  // Claims the window's ports (one frame per window) and hands the post
  // function to the core.
  VelmoranPlatform(PortHub& ports, SymbolLookup lookup);

  VelmoranWire& native() { return m_wire; }
  PortHub& ports() { return m_ports; }

  wire_uint_8_list* encodeText(const QString& text);
  // None is the null pointer; an empty text is an empty record.
  wire_uint_8_list* encodeOptionalText(const std::optional<QString>& text);
  wire_uint_8_list* encodeBytes(const QByteArray& bytes);
  // The 16 bytes in the order of the canonical text.
  wire_uint_8_list* encodeSessionId(const QUuid& id);
  wire_StringList* encodeTextList(const QStringList& texts);
  wire_int_32_list* encodeInt32List(const QList<std::int32_t>& values);

 private:
  VelmoranWire m_wire;
  PortHub& m_ports;
};

}  // namespace app::generated_bridge
