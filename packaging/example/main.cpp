// Starts and stops the installed library: 0 when KesletInit found the
// quarantine folder that KESLET_PREFIX's registry.reg names.
#include <keslet.h>

#include <cstdio>

int main() {
  const ResultCode result = KesletInit(0);
  KesletUninit();
  std::printf("KesletInit: %d\n", static_cast<int>(result));
  return result == KESLET_ERROR_SUCCESS ? 0 : 1;
}
