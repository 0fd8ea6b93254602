/* Test control of the stand-in core library. Not part of the core's interface: only tests and
 * the development runner use it, looking the symbols up like any other.
 *
 * Values in JSON: null, true/false, integers (32-bit when they fit, else 64-bit), reals
 * (doubles), texts and arrays as themselves; {"int64": n} forces a 64-bit integer,
 * {"bytes": [..]} is typed data of bytes, {"int32s": [..]} typed data of 32-bit integers and
 * {"external_bytes": [..]} bytes handed over without a copy. */
#ifndef STANDIN_CORE_TEST_CONTROL_H
#define STANDIN_CORE_TEST_CONTROL_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets answers of operations in place of their own, until reset, and chooses the simulated
 * computers:
 *   {"answers": {"<operation>": ANSWER or null (back to its own answer)},
 *    "fixture": "<path of a fixture file>",
 *    "seed_peers": true,
 *    "buildin": {"<key>": "<value>", ...},
 *    "fixed": ["<option key>", ...]}
 * Every member is optional; "seed_peers" puts the fixture's "peers" into the stores; "buildin"
 * adds built-in options to the loaded fixture's and "fixed" makes main_is_option_fixed answer
 * true for those keys, both until reset. Without a
 * fixture the core reads the file named by the environment value GLIMMERSTEAD_STANDIN_FIXTURE,
 * else its built-in default (standin/core/README.md).
 * ANSWER is one of
 *   {"value": V}                              success with V
 *   {"error": {"code": C, "message": M, "details": V}}
 *   {"posts": [V, ...]}                       async and stream: these messages, as they are
 *   {"record": V}                             sync: this record, as it is; null for a null pointer
 * Answers false, and changes nothing, for malformed JSON, an unknown operation or a fixture
 * that does not load; the reason goes to standard error. */
bool standin_configure(const char* json);

/* Forgets all state, answers, the call log and the messages still queued, and lets posting
 * start again after glimmerstead_stop_ui_posts. Keeps the registered post function. */
void standin_reset(void);

/* Waits until every message queued so far was handed to the post function. */
void standin_flush(void);

/* Posts the event text `json` to the global event streams addressed by `app_type`: NULL or ""
 * for all, "remote" for every remote-desktop window, or one app type ("main", "remote,3").
 * Answers how many streams got it. */
int standin_inject_global_event(const char* app_type, const char* json);

/* Posts an event item (JSON of its array, such as [0, "{\"name\":\"x\"}"] or [1, 0]) to every
 * stream of a session, by the session id's canonical text. Answers how many streams got it,
 * or -1 when there is no such session or the item is malformed. */
int standin_inject_session_event(const char* session_id, const char* event_json);

/* The calls the core received, in order, as a JSON array of
 * {"op": name, "args": {argName: value}}; session ids as their canonical text, bytes as arrays.
 * Free with standin_free_text. */
char* standin_call_log(void);

/* The state the core keeps, as a JSON object. Free with standin_free_text. */
char* standin_state(void);

/* What a simulated computer received, in order, as a JSON array: input (keys, mouse, touch,
 * text), remote actions, chat and reported sizes, each an object with "session" (the session id
 * text) and "kind". Free with standin_free_text. */
char* standin_input_log(const char* peer_id);

/* Adds an incoming connection for the connection manager, or changes one: a JSON object with
 * "id" and any members of the connection record, and "click_time" (ms since 1970, what
 * cm_get_click_time answers after cm_check_click_time for it). Tells the connection-manager
 * windows ("add_connection" for a new or newly authorized one, "on_client_remove" once it is
 * disconnected, "update_voice_call_state" for a voice-call change). Answers how many windows were
 * told, or -1 (the reason on standard error) for malformed JSON or an unknown member. */
int standin_incoming(const char* json);

/* What the technician of incoming connection `conn_id` does, as a JSON object with "act":
 *   {"act": "chat", "text": T}                  writes T ("chat_server_mode")
 *   {"act": "pointer", "at_ms": N}              moves the pointer here at N ms since 1970 (now
 *                                               when absent): main_get_mouse_time answers it
 *                                               after the next main_check_mouse_time; answers 1
 *   {"act": "show_elevation", "show": bool}     offers elevation ("show_elevation")
 *   {"act": "file", "op": OP, "path": P, ...}   does OP for real on P in the fixture's "cm"
 *                                               "files" folder and reports it
 *                                               ("cm_file_transfer_log"): "send" ("size", "form":
 *                                               "done", "progress", "cancel", "skipped" or
 *                                               "error"), "fetch" ("form"), "delete",
 *                                               "create_dir", "rename" ("new_name"); "id" names
 *                                               the job or action
 * Answers how many windows were told, or -1 (the reason on standard error) for malformed JSON,
 * an unknown act or a path outside the folder. */
int standin_technician(int64_t conn_id, const char* act);

/* What a simulated computer does to its connections, as a JSON object with "act":
 *   {"act": "drop", "text": T, "retry": bool}   the connection breaks: the message box "error",
 *                                               "Connection Error", T ("Connection reset by
 *                                               peer"), retrying unless "retry" is false;
 *                                               session_reconnect connects again
 *   {"act": "accept"} / {"act": "refuse"}        its user answers a session that waits for
 *                                               acceptance (fixture member "accept": "user")
 *   {"act": "permission", "permissions": {"keyboard": false, ...}}   the "permission" event
 *   {"act": "quality", "quality": {"speed": "1 kB/s", "fps": {"0": 30}, ...}}
 *                                               "update_quality_status"; members that are no
 *                                               text go as their JSON text
 *   {"act": "chat", "text": T}                   its user writes T in the chat ("chat_client_mode")
 *   {"act": "restart"}                           the "restarting" message box; the connection
 *                                               is gone until session_reconnect
 *   {"act": "uac", "type": T}                    a consent prompt takes the input: the message
 *                                               box T ("on-uac" or "on-foreground-elevated")
 *   {"act": "elevation", "ok": bool, "text": T}  its user answers an elevation request: the wait
 *                                               notice is cancelled ("cancel_msgbox" "wait-uac"),
 *                                               or the "elevation-error" box with T
 *   {"act": "terminal_output", "chunk": N, "byte_list": bool}
 *                                               its shells' output goes in "data" events of at
 *                                               most N bytes (0: as read), as a list of byte
 *                                               values instead of base64; answers 1
 * Answers how many of its connections were reached, or -1 (the reason on standard error) for
 * malformed JSON or an unknown act. */
int standin_computer(const char* peer_id, const char* act);

void standin_free_text(char* text);

typedef struct standin_counters {
  int64_t posted;                /* messages the post function took */
  int64_t refused;               /* messages it refused (closed port or window) */
  int64_t live_sync_records;     /* sync records handed out and not freed */
  int64_t bad_sync_frees;        /* frees of records not live (twice, or never handed out) */
  int64_t live_argument_records; /* argument records allocated and not taken by a call */
  int64_t live_external_data;    /* external data posted and not released */
} standin_counters;

void standin_get_counters(standin_counters* out);

#ifdef __cplusplus
}
#endif

#endif
