/*
 * Converts Value trees into C trees of gs_vo nodes on the malloc heap, and frees them again.
 * toValueObject and Builder call each other to descend into arrays. External bytes have their own
 * lifetime: they are released through the callback stored in the node, and a counter tracks how
 * many are still held.
 */
#include "value.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace standin_core {
namespace {

std::atomic<int64_t> g_externalOutstanding{0};

void releaseExternal(void* data, void* /*peer*/) {
  std::free(data);
  g_externalOutstanding.fetch_sub(1);
}

template <typename T>
uint8_t* copyOut(const std::vector<T>& in) {
  // An empty list still gets one byte, because malloc(0) may return null.
  auto* out = static_cast<uint8_t*>(std::malloc(in.empty() ? 1 : in.size() * sizeof(T)));
  if (!in.empty()) std::memcpy(out, in.data(), in.size() * sizeof(T));
  return out;
}

struct Builder {
  gs_vo* vo;
  void operator()(std::monostate) { vo->type = GS_NULL; }
  void operator()(bool b) {
    vo->type = GS_BOOL;
    vo->value.as_bool = b;
  }
  void operator()(int32_t i) {
    vo->type = GS_INT32;
    vo->value.as_int32 = i;
  }
  void operator()(int64_t i) {
    vo->type = GS_INT64;
    vo->value.as_int64 = i;
  }
  void operator()(double d) {
    vo->type = GS_DOUBLE;
    vo->value.as_double = d;
  }
  void operator()(const std::string& s) {
    vo->type = GS_STRING;
    vo->value.as_string = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(vo->value.as_string, s.c_str(), s.size() + 1);
  }
  void operator()(const Array& a) {
    vo->type = GS_ARRAY;
    vo->value.as_array.length = static_cast<intptr_t>(a.size());
    vo->value.as_array.values =
        static_cast<gs_vo**>(std::malloc((a.empty() ? 1 : a.size()) * sizeof(gs_vo*)));
    for (size_t i = 0; i < a.size(); ++i) vo->value.as_array.values[i] = toValueObject(a[i]);
  }
  void operator()(const Bytes& b) {
    vo->type = GS_TYPED_DATA;
    vo->value.as_typed_data = {GS_TD_UINT8, static_cast<intptr_t>(b.data.size()), copyOut(b.data)};
  }
  void operator()(const Int32s& i) {
    vo->type = GS_TYPED_DATA;
    vo->value.as_typed_data = {GS_TD_INT32, static_cast<intptr_t>(i.data.size()), copyOut(i.data)};
  }
  void operator()(const ExternalBytes& e) {
    vo->type = GS_EXTERNAL_TYPED_DATA;
    uint8_t* data = copyOut(e.data);
    // The block is passed both as data and as peer; releaseExternal frees it through data alone,
    // so it is freed once.
    vo->value.as_external_typed_data = {GS_TD_UINT8, static_cast<intptr_t>(e.data.size()), data, data,
                                        &releaseExternal};
    g_externalOutstanding.fetch_add(1);
  }
};

}  // namespace

gs_vo* toValueObject(const Value& value) {
  auto* vo = static_cast<gs_vo*>(std::calloc(1, sizeof(gs_vo)));
  std::visit(Builder{vo}, value.v);
  return vo;
}

// With releaseExternalData false the nodes go but external blocks stay, and whoever holds them
// still has to run the callback. Inside this function the parameter hides the function of the same
// name.
void freeValueObject(gs_vo* vo, bool releaseExternalData) {
  if (vo == nullptr) return;
  switch (vo->type) {
    case GS_STRING:
      std::free(vo->value.as_string);
      break;
    case GS_ARRAY:
      for (intptr_t i = 0; i < vo->value.as_array.length; ++i)
        freeValueObject(vo->value.as_array.values[i], releaseExternalData);
      std::free(vo->value.as_array.values);
      break;
    case GS_TYPED_DATA:
      std::free(const_cast<uint8_t*>(vo->value.as_typed_data.values));
      break;
    case GS_EXTERNAL_TYPED_DATA:
      if (releaseExternalData) {
        auto& e = vo->value.as_external_typed_data;
        e.callback(e.data, e.peer);
      }
      break;
    default:
      break;
  }
  std::free(vo);
}

// Releases only the external blocks and leaves the nodes in place. Free the tree afterwards with
// the flag false, or the callbacks would run twice. Unlike freeValueObject, it needs a non-null
// vo.
void releaseExternalData(gs_vo* vo) {
  if (vo->type == GS_ARRAY) {
    for (intptr_t i = 0; i < vo->value.as_array.length; ++i)
      releaseExternalData(vo->value.as_array.values[i]);
  } else if (vo->type == GS_EXTERNAL_TYPED_DATA) {
    auto& e = vo->value.as_external_typed_data;
    e.callback(e.data, e.peer);
  }
}

int64_t externalBytesOutstanding() {
  return g_externalOutstanding.load();
}

}  // namespace standin_core
