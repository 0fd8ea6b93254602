/* The shared headers are plain C: this file compiles them as C and reports their layout. */
#include <stddef.h>

#include <core_abi/value_object.h>
#include "standin_core/test_control.h"

size_t c_layout(int which) {
  switch (which) {
    case 0:
      return sizeof(gs_vo);
    case 1:
      return offsetof(gs_vo, value);
    case 2:
      return offsetof(gs_vo, value.as_external_typed_data.callback);
    case 3:
      return sizeof(wire_uint_8_list);
    case 4:
      return sizeof(wire_StringList);
    case 5:
      return sizeof(wire_int_32_list);
    case 6:
      return sizeof(standin_counters);
    default:
      return 0;
  }
}
