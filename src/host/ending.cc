#include "host/ending.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "host/logging.h"
#include "host/tray.h"
#include "lib/jobs.h"

namespace ordalis::host {

namespace {

gboolean on_end_signal(gpointer app) {
  g_application_quit(G_APPLICATION(app));
  return G_SOURCE_CONTINUE;
}

}  // namespace

void end_on_signals(GtkApplication* app) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_end_signal, app);
}

void end_program(int code) {
  // Held to the end: GLib runs a closure posted to a context that nobody
  // holds on the posting thread itself, and a job's last events must not
  // reach the page from a worker.
  g_main_context_acquire(nullptr);
  finish_close_saves();
  cancel_all_jobs();
  (void)wait_for_no_jobs(kJobsEndBound);
  flush_logging();
  std::fflush(stdout);
  std::_Exit(code);
}

}  // namespace ordalis::host
