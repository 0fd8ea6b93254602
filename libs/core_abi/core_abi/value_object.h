/* The values that cross the core library boundary, shared by the UI program and the core.
 *
 * Plain C so that both sides (and any core built elsewhere) read the same layout. It is the
 * format of posted messages, of the sync result record and of the argument records; nothing
 * else belongs here. */
#ifndef GLIMMERSTEAD_CORE_ABI_VALUE_OBJECT_H
#define GLIMMERSTEAD_CORE_ABI_VALUE_OBJECT_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Value objects ----------------------------------------------------------------------- */

/* Kind of a value object. The numbers are fixed: an unknown kind is reported by its number. */
enum {
  GS_NULL = 0,
  GS_BOOL = 1,
  GS_INT32 = 2,
  GS_INT64 = 3,
  GS_DOUBLE = 4,
  GS_STRING = 5,
  GS_ARRAY = 6,
  GS_TYPED_DATA = 7,
  GS_EXTERNAL_TYPED_DATA = 8
};

/* Element type of (external) typed data. */
enum { GS_TD_UINT8 = 0, GS_TD_INT32 = 1 };

/* Release callback of external typed data: called once with the data pointer and the peer
 * pointer when the receiver drops the data. */
typedef void (*gs_release_fn)(void* data, void* peer);

typedef struct gs_vo {
  int32_t type; /* one of GS_NULL .. GS_EXTERNAL_TYPED_DATA */
  union {
    bool as_bool;
    int32_t as_int32;
    int64_t as_int64;
    double as_double;
    char* as_string; /* NUL-terminated UTF-8 */
    struct {
      intptr_t length;
      struct gs_vo** values;
    } as_array;
    struct {
      int32_t type;          /* GS_TD_UINT8 or GS_TD_INT32 */
      intptr_t length;       /* in elements */
      const uint8_t* values; /* int32 elements are 4-byte aligned */
    } as_typed_data;
    struct {
      int32_t type;
      intptr_t length; /* in elements */
      uint8_t* data;
      void* peer;
      gs_release_fn callback;
    } as_external_typed_data;
  } value;
} gs_vo;

/* The post function the UI runtime hands to the core: delivers `message` to `port`.
 *
 * - Callable from any thread, also from inside a core entry point.
 * - Copies the whole message before it returns (strings, arrays and typed data), except
 *   external typed data, which is kept without a copy; the caller keeps ownership of the
 *   message itself and frees it afterwards.
 * - Never delivers inline: the receiver's thread gets it later, in posting order per port.
 * - Returns false when the port is closed or belongs to a closed window. Then nothing was
 *   taken: external typed data stays the caller's to release. On true the receiver calls each
 *   external typed data's callback exactly once. */
typedef bool (*gs_post_fn)(int64_t port, gs_vo* message);

/* ---- Argument records ---------------------------------------------------------------------- */

/* Allocated by the core (new_*_0), filled by the UI through the first member only, and taken
 * over by the core with the call that receives them. */
typedef struct wire_uint_8_list {
  uint8_t* ptr;
  int32_t len;
} wire_uint_8_list;

typedef struct wire_StringList {
  wire_uint_8_list** ptr; /* one record per text, each from new_uint_8_list_0 */
  int32_t len;
} wire_StringList;

typedef struct wire_int_32_list {
  int32_t* ptr;
  int32_t len;
} wire_int_32_list;

/* ---- Sync result record ------------------------------------------------------------------ */

/* An array of two value objects: the value and the success flag (GS_BOOL). When the flag is
 * false the value is the error message (GS_STRING). Allocated by the core, freed by the UI
 * exactly once with free_WireSyncReturn. */
typedef gs_vo* WireSyncReturn;

/* ---- Fixed entry points of the core (each operation adds a wire_<name> of its own) -------- */

wire_uint_8_list* new_uint_8_list_0(int32_t len);
wire_StringList* new_StringList_0(int32_t len);
wire_int_32_list* new_int_32_list_0(int32_t len);
void free_WireSyncReturn(WireSyncReturn record);
void glimmerstead_store_ui_post_cobject(gs_post_fn post);
/* The current RGBA frame of a display, or NULL; valid until session_next_rgba. */
const uint8_t* session_get_rgba(const char* session_id, int32_t display);

/* Entry points the desktop runner calls. */
/* Starts the core; false means the process has nothing more to do (no window). */
bool velmoran_core_main(void);
void handle_applicationShouldOpenUntitledFile(void);
/* After it returns the core never calls the post function again. */
void glimmerstead_stop_ui_posts(void);

#ifdef __cplusplus
}
#endif

#endif
