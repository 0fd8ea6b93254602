// The translated text of a key, for the address-book views.
#pragma once

#include <QString>

#include "kit/translate.h"

namespace app::address_book {

inline QString tx(WindowContext& ctx, const char* key) {
  return common::translate(ctx, QString::fromLatin1(key));
}

}  // namespace app::address_book
