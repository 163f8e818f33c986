#pragma once
// The bridge between the page and the command layer.
//
// The page sees one frozen object, window.ordalisHost, with invoke(cmd,
// args) -> Promise and listen(event, handler). Both directions carry JSON
// text, never script or JS objects: the page's arguments go as a string in
// a script message, and answers and events come back as strings handed to
// the page-side shim as the argument of a function call (never spelled
// into a script's source), which the shim parses, so key order survives
// and nothing native is ever evaluated as code.
//
// Answers and events share one FIFO drained on the main loop, in order: a
// start command's answer is queued before its job can send anything, so the
// page knows a job id before that job's events. Events wait in the FIFO
// until the page has loaded.
//
// The page's thread also draws the page, so no delivery may hold it long:
// a long message is cut into pieces on the thread that sends it
// (cut_json_text; a streamed answer's list as it is written, JsonListCut),
// a delivery carries about kDeliveryBytes, and the next one goes only
// once the page has handled the last. What comes meanwhile waits in the
// FIFO and goes in the next delivery: a job's thousands of progress
// events reach the page in a few deliveries, not one each.

#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "lib/host_handle.h"

namespace ordalis::host {

// The only origin whose calls are run: the embedded pages.
inline constexpr std::string_view kPageOrigin = "ordalis://app/";

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  // Makes the bridge and hooks it into the view's content manager; the
  // shim runs at document start in the top frame, before the page's script.
  static std::shared_ptr<Bridge> attach(WebKitWebView* view, WebKitUserContentManager* content,
                                        std::weak_ptr<Host> host);

  // Any thread. Fails while the page is gone (its web process ended and
  // no new document has come in its place); before the page has loaded the
  // event waits.
  Result<void> post_event(std::string_view event, std::string payload_json);

  // Main thread: the page can hear an event now.
  bool page_live() const;

  // Main thread: called when a delivery that carried "close-ask" could not
  // be evaluated in the page.
  void set_on_close_ask_lost(std::function<void()> fn) { on_close_ask_lost_ = std::move(fn); }

 private:
  // One message, or one piece of a message that was cut.
  struct Message {
    uint64_t document;  // answers: the document that asked; events: 0
    std::string text;   // the JSON text the shim parses
    bool close_ask = false;
  };

  Bridge(WebKitWebView* view, std::weak_ptr<Host> host);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);

  void handle_message(std::string_view text);
  // A message's entries: the text whole, or its cut pieces.
  void push(uint64_t document, std::vector<std::string> entries, bool close_ask);
  void drain();
  std::string shim_source() const;

  WebKitWebView* view_;
  std::weak_ptr<Host> host_;
  // Random per run: messages without the token come from a frame the shim
  // does not run in; the hook is the shim's entry point for deliveries.
  std::string token_;
  std::string hook_;
  std::function<void()> on_close_ask_lost_;

  // Main thread only.
  uint64_t document_ = 1;
  bool ready_ = false;
  // A delivery the page has not finished with: the number of the last
  // one sent, and whether it is still out.
  uint64_t delivery_ = 0;
  bool in_flight_ = false;

  std::atomic<bool> gone_{false};
  std::mutex mutex_;
  std::deque<Message> queue_;
  bool drain_scheduled_ = false;
};

}  // namespace ordalis::host
