/*
 * Each part is cleared by its own reset, after which the machine identifier source and the device
 * facts are replaced by fixed ones, so a test's results do not depend on the computer it runs on.
 */
#include <vumo_common/config/testing.h>

#include <vumo_common/config/files.h>
#include <vumo_common/config/identity.h>
#include <vumo_common/config/local_config.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/temporary_password.h>
#include <vumo_common/machine_uid.h>

namespace vumo_common::config {

void reset_process_state_for_tests() {
  detail::reset_identity_for_tests();
  detail::reset_service_for_tests();
  detail::reset_local_config_for_tests();
  detail::reset_temporary_password_for_tests();
  set_app_name("Velmoran");
  reset_settings_for_tests();
  // The pause given with the source returns at once, so retries cost a test no time.
  set_machine_id_source(std::make_unique<FakeMachineIdSource>(std::string(kTestMachineUid)),
                        [](std::chrono::milliseconds) {});
  detail::set_device_facts({
      [] { return tl::expected<std::string, std::string>(std::string("test host")); },
      [] {
        return std::optional<std::array<uint8_t, 6>>({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
      },
  });
}

}  // namespace vumo_common::config
