// An owned copy of a value object the core posted or returned. Posted messages
// are copied before the post returns, so a Value never points into core memory,
// except external typed data, which is kept and released once when dropped.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

struct gs_vo;

namespace app::generated_bridge {

class Value {
 public:
  struct Null {};
  struct TypedData {
    std::int32_t elementType;  // GS_TD_UINT8 or GS_TD_INT32
    QByteArray bytes;          // the elements, copied
  };
  struct ExternalData {
    std::int32_t elementType;
    std::int64_t length;  // in elements
    const std::uint8_t* data;
    std::shared_ptr<void> keeper;  // calls the core's release callback when the last copy goes
  };
  // A kind the bridge does not read; decoding it names the number.
  struct Unsupported {
    std::int32_t kind;
  };
  using Array = std::vector<Value>;
  using Storage = std::variant<Null, bool, std::int32_t, std::int64_t, double, QString, Array, TypedData,
                               ExternalData, Unsupported>;

  Value() = default;
  Value(Storage storage) : m_storage(std::move(storage)) {}

  // With External::adopt, external typed data is taken over and released once by
  // the last copy; with External::copy its bytes are copied and the core keeps it.
  enum class External { adopt, copy };
  static Value copyOf(const gs_vo& vo, External external);

  const Storage& storage() const { return m_storage; }
  bool isNull() const { return std::holds_alternative<Null>(m_storage); }
  const Array* array() const { return std::get_if<Array>(&m_storage); }
  // The value object kind number (GS_NULL ...), for error texts.
  std::int32_t kind() const;
  QString describe() const;

 private:
  Storage m_storage;
};

}  // namespace app::generated_bridge
