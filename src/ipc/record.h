// How a record type is laid out on the wire: its members in declaration order,
// declared once per record and used by both the readers and the writer.
#pragma once

#include <string_view>
#include <tuple>

namespace libvelmoran::ipc {

template <class Record, class Member>
struct Field {
  std::string_view name;
  Member Record::*member;
  // A value of the wrong form gives the member its default instead of refusing.
  bool lenient = false;
  // Left out by the writer when its value is empty.
  bool omit_when_empty = false;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view name, Member Record::*member, bool lenient = false,
                                      bool omit_when_empty = false) {
  return {name, member, lenient, omit_when_empty};
}

// Specialised for every record; derive from RecordDefaults and add
// `static constexpr auto fields = std::tuple{...};`.
template <class T>
struct RecordTraits;

struct RecordDefaults {
  // A record carried as a value may also be given as an array of its members in
  // order; the content of a record variant must be an object.
  static constexpr bool array_form = false;
  // Members that do not occur take their defaults instead of refusing the record.
  static constexpr bool missing_members_default = false;
  // Written as an extra first member "t" (readers skip it as an unknown member).
  static constexpr std::string_view written_tag{};
};

template <class T>
concept IsRecord = requires {
  RecordTraits<T>::fields;
};

}  // namespace libvelmoran::ipc

// Inside a RecordTraits specialisation that declares `using Self = ...;`.
#define GLIM_IPC_FIELD(name) ::libvelmoran::ipc::field(#name, &Self::name)
#define GLIM_IPC_LENIENT(name) ::libvelmoran::ipc::field(#name, &Self::name, true)
