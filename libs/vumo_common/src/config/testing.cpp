#include <vumo_common/config/testing.h>

#include <vumo_common/config/files.h>

namespace vumo_common::config {

void reset_process_state_for_tests() {
  set_app_name("Velmoran");
  reset_settings_for_tests();
}

}  // namespace vumo_common::config
