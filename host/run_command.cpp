// `daduvara run`: a Lua script in the host (see commands.h).
#include <cstdio>

#include "commands.h"
#include "interrupt.h"

// Runs one Lua script in a host of its own: limits and status handler are set before the module is
// opened, and the interrupt hook is attached only after that succeeds.
int RunCommand(const RunArgs& run, const std::string& modulePath, bool verbose) {
  LuaHost host;
  host.SetLimits(run.limits);
  if (verbose) {
    host.SetStatusHandler([](const std::string& s) { std::fprintf(stderr, "daduvara: status %s\n", s.c_str()); });
  }
  if (!OpenHost(&host, modulePath)) return kExitFailed;
  HostAttachInterrupt();
  std::string error;
  const bool ok = host.RunScript(run.script, run.args, &error);
  if (!ok) CommandError(error);
  // Tested before ok, so an interrupted run reports kExitInterrupted whether or not the script
  // failed.
  if (HostInterrupted()) return kExitInterrupted;
  return ok ? kExitOk : kExitFailed;
}
