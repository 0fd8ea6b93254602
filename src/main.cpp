// The privileged background service.
#include <libvelmoran/platform/macos/service_main.h>

int main(int argc, char** argv) {
  return libvelmoran::platform::macos::service_main(argc, argv);
}
