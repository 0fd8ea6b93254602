// xattr: extended attributes mean nothing to the tests; every call is recorded and succeeds.
#include "fake_tool.h"

int main(int argc, char** argv) {
  fake_tool::LogCall("xattr", argc, argv);
  return 0;
}
