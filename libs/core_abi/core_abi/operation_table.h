/* Helpers for walking operations.def, shared by the UI program and the stand-in
 * core. C++20 preprocessor (__VA_OPT__); includes nothing.
 *
 * GLIM_MAP(m, args...)       m(word, name) for each argument pair, juxtaposed
 * GLIM_MAP_LIST(m, args...)  the same, separated by commas
 * GLIM_CTYPE_<word>          the C parameter type of an argument type word
 * GLIM_WIRE_RETURN_<mode>    the C return type of wire_<name> in that mode
 * GLIM_WIRE_PARAMS(mode, args...)  the C parameter list of wire_<name>, named after
 *                            the table (the reply port is port_)
 */
#ifndef GLIM_OPERATION_TABLE_H
#define GLIM_OPERATION_TABLE_H

#define GLIM_NARGS(...) \
  GLIM_NARGS_(__VA_OPT__(__VA_ARGS__, ) 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define GLIM_NARGS_(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, n, ...) n
#define GLIM_CAT(a, b) GLIM_CAT_(a, b)
#define GLIM_CAT_(a, b) a##b

#define GLIM_MAP(m, ...) GLIM_CAT(GLIM_MAP_, GLIM_NARGS(__VA_ARGS__))(m __VA_OPT__(, ) __VA_ARGS__)
#define GLIM_MAP_0(m)
#define GLIM_MAP_1(m, a) m a
#define GLIM_MAP_2(m, a, ...) m a GLIM_MAP_1(m, __VA_ARGS__)
#define GLIM_MAP_3(m, a, ...) m a GLIM_MAP_2(m, __VA_ARGS__)
#define GLIM_MAP_4(m, a, ...) m a GLIM_MAP_3(m, __VA_ARGS__)
#define GLIM_MAP_5(m, a, ...) m a GLIM_MAP_4(m, __VA_ARGS__)
#define GLIM_MAP_6(m, a, ...) m a GLIM_MAP_5(m, __VA_ARGS__)
#define GLIM_MAP_7(m, a, ...) m a GLIM_MAP_6(m, __VA_ARGS__)
#define GLIM_MAP_8(m, a, ...) m a GLIM_MAP_7(m, __VA_ARGS__)
#define GLIM_MAP_9(m, a, ...) m a GLIM_MAP_8(m, __VA_ARGS__)
#define GLIM_MAP_10(m, a, ...) m a GLIM_MAP_9(m, __VA_ARGS__)
#define GLIM_MAP_11(m, a, ...) m a GLIM_MAP_10(m, __VA_ARGS__)
#define GLIM_MAP_12(m, a, ...) m a GLIM_MAP_11(m, __VA_ARGS__)
#define GLIM_MAP_13(m, a, ...) m a GLIM_MAP_12(m, __VA_ARGS__)
#define GLIM_MAP_14(m, a, ...) m a GLIM_MAP_13(m, __VA_ARGS__)
#define GLIM_MAP_15(m, a, ...) m a GLIM_MAP_14(m, __VA_ARGS__)
#define GLIM_MAP_16(m, a, ...) m a GLIM_MAP_15(m, __VA_ARGS__)

#define GLIM_MAP_LIST(m, ...) GLIM_CAT(GLIM_MAPL_, GLIM_NARGS(__VA_ARGS__))(m __VA_OPT__(, ) __VA_ARGS__)
#define GLIM_MAPL_0(m)
#define GLIM_MAPL_1(m, a) m a
#define GLIM_MAPL_2(m, a, ...) m a, GLIM_MAPL_1(m, __VA_ARGS__)
#define GLIM_MAPL_3(m, a, ...) m a, GLIM_MAPL_2(m, __VA_ARGS__)
#define GLIM_MAPL_4(m, a, ...) m a, GLIM_MAPL_3(m, __VA_ARGS__)
#define GLIM_MAPL_5(m, a, ...) m a, GLIM_MAPL_4(m, __VA_ARGS__)
#define GLIM_MAPL_6(m, a, ...) m a, GLIM_MAPL_5(m, __VA_ARGS__)
#define GLIM_MAPL_7(m, a, ...) m a, GLIM_MAPL_6(m, __VA_ARGS__)
#define GLIM_MAPL_8(m, a, ...) m a, GLIM_MAPL_7(m, __VA_ARGS__)
#define GLIM_MAPL_9(m, a, ...) m a, GLIM_MAPL_8(m, __VA_ARGS__)
#define GLIM_MAPL_10(m, a, ...) m a, GLIM_MAPL_9(m, __VA_ARGS__)
#define GLIM_MAPL_11(m, a, ...) m a, GLIM_MAPL_10(m, __VA_ARGS__)
#define GLIM_MAPL_12(m, a, ...) m a, GLIM_MAPL_11(m, __VA_ARGS__)
#define GLIM_MAPL_13(m, a, ...) m a, GLIM_MAPL_12(m, __VA_ARGS__)
#define GLIM_MAPL_14(m, a, ...) m a, GLIM_MAPL_13(m, __VA_ARGS__)
#define GLIM_MAPL_15(m, a, ...) m a, GLIM_MAPL_14(m, __VA_ARGS__)
#define GLIM_MAPL_16(m, a, ...) m a, GLIM_MAPL_15(m, __VA_ARGS__)

/* The records are declared by the value-object header; a pointer needs only the tag. */
#define GLIM_CTYPE_text struct wire_uint_8_list*
#define GLIM_CTYPE_optional_text struct wire_uint_8_list*
#define GLIM_CTYPE_bytes struct wire_uint_8_list*
#define GLIM_CTYPE_session_id struct wire_uint_8_list*
#define GLIM_CTYPE_text_list struct wire_StringList*
#define GLIM_CTYPE_int32_list struct wire_int_32_list*
#define GLIM_CTYPE_bool bool
#define GLIM_CTYPE_int32 int32_t
#define GLIM_CTYPE_uint32 uint32_t
#define GLIM_CTYPE_uint64 uint64_t
#define GLIM_CTYPE_int64 int64_t
#define GLIM_CTYPE_uint uintptr_t

#define GLIM_WIRE_RETURN_async void
#define GLIM_WIRE_RETURN_stream void
#define GLIM_WIRE_RETURN_sync WireSyncReturn

#define GLIM_CPARAM(word, name) GLIM_CTYPE_##word name
#define GLIM_WIRE_PARAMS(mode, ...) GLIM_WIRE_PARAMS_##mode(__VA_ARGS__)
#define GLIM_WIRE_PARAMS_async(...) int64_t port_ __VA_OPT__(, GLIM_MAP_LIST(GLIM_CPARAM, __VA_ARGS__))
#define GLIM_WIRE_PARAMS_stream(...) int64_t port_ __VA_OPT__(, GLIM_MAP_LIST(GLIM_CPARAM, __VA_ARGS__))
#define GLIM_WIRE_PARAMS_sync(...) GLIM_MAP_LIST(GLIM_CPARAM, __VA_ARGS__)

#endif
