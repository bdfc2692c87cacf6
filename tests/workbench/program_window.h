// The built program as the end-to-end tests of its window start it: the window on the test's
// display with Mesa's software OpenGL, no session bus (the vault keeps its key in a file under
// the throw-away home), the fake cloud as its gateway with the test client's credentials and
// certificate authority, and the scripted driver following a script and writing its shots.
#pragma once

#include <cstdlib>
#include <string>

#include "base/files.h"
#include "fakecloud/fake_cloud.h"
#include "program.h"

namespace qb::workbench::testing {

inline constexpr const char* kClientId = "window-client";
inline constexpr const char* kClientSecret = "window-client-secret-7c2";

// The fake cloud's options for this client.
inline fakecloud::Options WindowClientOptions() {
  fakecloud::Options options;
  options.client_id = kClientId;
  options.client_secret = kClientSecret;
  return options;
}

// The program in `home`, talking to `cloud`, following the steps file `script`.
inline quillbridge::testing::Program WindowProgram(const std::string& home, const fakecloud::FakeCloud& cloud,
                                                  const std::string& script, const std::string& shots) {
  quillbridge::testing::Program p(home);
  p.SetEnv("DISPLAY", Getenv("DISPLAY"));
  p.SetEnv("LIBGL_ALWAYS_SOFTWARE", "1");
  p.SetEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  p.SetEnv("FOLIOSCRIBE_SYNC_GATEWAY", cloud.GatewayURL());
  p.SetEnv("FOLIOSCRIBE_SYNC_CLIENT_ID", kClientId);
  p.SetEnv("FOLIOSCRIBE_SYNC_CLIENT_SECRET", kClientSecret);
  p.SetEnv("SSL_CERT_FILE", cloud.CaFile());
  p.SetEnv("QB_WINDOW_SCRIPT", script);
  p.SetEnv("QB_WINDOW_SCRIPT_SHOTS", shots);
  // What Mesa's software driver keeps cannot be named for a suppression once it is unloaded.
  if (const char* asan = std::getenv("ASAN_OPTIONS")) p.SetEnv("ASAN_OPTIONS", std::string(asan) + ":detect_leaks=0");
  return p;
}

}  // namespace qb::workbench::testing
