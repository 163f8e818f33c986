#include "host/bridge.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/json_cut.h"
#include "host/page_store.h"
#include "lib/dispatch.h"
#include "platform/random.h"

namespace ordalis::host {

namespace {

constexpr char kHandlerName[] = "ordalis";

// About the text one delivery carries, and the longest message that goes
// uncut: what the page's thread parses and handles in a step of some ten
// milliseconds (on a busy machine), while the cost of each delivery's
// round trip stays small beside it.
constexpr size_t kDeliveryBytes = 128 * 1024;
// And about the messages: each one is a call of the page's handlers.
constexpr size_t kDeliveryMessages = 512;

std::string random_hex(size_t bytes) {
  std::string hex;
  for (unsigned char c : platform::random_bytes(bytes)) hex += fmt::format("{:02x}", c);
  return hex;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool from_our_pages(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && std::string_view(uri).starts_with(kPageOrigin);
}

}  // namespace

Bridge::Bridge(WebKitWebView* view, std::weak_ptr<Host> host)
    : view_(view), host_(std::move(host)), token_(random_hex(16)), hook_("__ordalis_" + random_hex(8)) {}

std::shared_ptr<Bridge> Bridge::attach(WebKitWebView* view, WebKitUserContentManager* content,
                                       std::weak_ptr<Host> host) {
  std::shared_ptr<Bridge> bridge(new Bridge(view, std::move(host)));
  const std::string source = bridge->shim_source();
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content, kHandlerName);
  // The bridge lives as long as the process: callbacks from workers may
  // arrive until the very end.
  auto* self = new std::shared_ptr<Bridge>(bridge);
  g_signal_connect(content, "script-message-received::ordalis", G_CALLBACK(on_script_message), self->get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), self->get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), self->get());
  return bridge;
}

// frontend/shim.js, its quoted placeholders filled in: names of a letter
// set that needs no escape in a script's string.
std::string Bridge::shim_source() const {
  std::string source(embedded_bridge_shim());
  source = replace_all(std::move(source), "@HANDLER@", kHandlerName);
  source = replace_all(std::move(source), "@TOKEN@", token_);
  return replace_all(std::move(source), "@HOOK@", hook_);
}

void Bridge::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  static_cast<Bridge*>(self)->handle_message(text);
  g_free(text);
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: answers owed to the old one have nobody to go to.
    // After a crash it also runs in a new web process, so the page is back.
    ++bridge->document_;
    bridge->ready_ = false;
    bridge->gone_ = false;
    bridge->in_flight_ = false;
    ++bridge->delivery_;
  } else if (event == WEBKIT_LOAD_FINISHED && !bridge->ready_) {
    bridge->ready_ = true;
    bridge->drain();
  }
}

void Bridge::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  bridge->gone_ = true;
  bridge->ready_ = false;
  bridge->in_flight_ = false;
  ++bridge->delivery_;
}

bool Bridge::page_live() const { return ready_ && !gone_; }

void Bridge::handle_message(std::string_view text) {
  // The envelope, and after its line (JSON text has no line feed of its
  // own) the arguments' text.
  const size_t line_end = text.find('\n');
  const std::string_view args_text =
      line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1);
  json message = json::parse(text.substr(0, line_end), nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return;
  const auto token = message.find("token");
  // Without the token the message did not come from the shim of our top
  // frame (a sub-frame can reach the handler, not the shim): there is no
  // page to answer, so it is dropped.
  if (token == message.end() || !token->is_string() || token->get_ref<const std::string&>() != token_) return;
  if (message.contains("ready")) {
    if (!ready_) {
      ready_ = true;
      drain();
    }
    return;
  }
  const auto id = message.find("id");
  const auto cmd = message.find("cmd");
  if (id == message.end() || !id->is_number_unsigned() || cmd == message.end() || !cmd->is_string()) return;

  const uint64_t call_id = id->get<uint64_t>();
  std::string name = cmd->get<std::string>();
  std::weak_ptr<Bridge> weak = weak_from_this();
  const uint64_t document = document_;
  // The envelope's own keys come first in the text; the answer inside
  // keeps the keys exactly as the command wrote them.
  const std::string answer_head = fmt::format(R"({{"id":{},"ok":true,"value":)", call_id);
  // A streamed answer's pieces, cut as its list was written.
  auto streamed = std::make_shared<std::vector<std::string>>();
  ReplyFn reply = [weak, document, call_id, answer_head, streamed](bool ok, std::string answer) {
    auto self = weak.lock();
    if (!self) return;
    if (ok && !streamed->empty()) {
      self->push(document, std::move(*streamed), false);
      return;
    }
    std::string text = ok ? answer_head + answer + '}'
                          : fmt::format(R"({{"error":{},"id":{},"ok":false}})", to_json_text(answer), call_id);
    self->push(document, cut_json_text(std::move(text), kDeliveryBytes), false);
  };

  if (!from_our_pages(view_)) {
    reply(false, fmt::format("Command {} not allowed by ACL", name));
    return;
  }
  // The arguments' text is read on the worker by the command's decoding:
  // a call of many thousand paths builds no tree on the main loop.
  CallArgs args = json();
  if (line_end != std::string_view::npos) args = ArgsText{std::string(args_text)};
  // The command runs on a worker: the main loop never waits on the file
  // system, and its answer comes back through the FIFO.
  // A long listing is never joined whole: its runs go into the pieces of
  // the envelope as they are written.
  auto cut_streamed = [answer_head, streamed](StreamedJson& answer) {
    JsonListCut cut(kDeliveryBytes);
    answer.write([&](std::string_view run) { cut.add(run); });
    std::vector<std::string_view> keys{"\"value\""};
    keys.insert(keys.end(), answer.keys.begin(), answer.keys.end());
    *streamed = std::move(cut).entries(answer_head + std::string(answer.head), std::string(answer.tail) + '}', keys);
  };
  dispatch_on_pool({std::move(name), std::move(args), std::move(reply), host_.lock(), {}, std::move(cut_streamed)});
}

Result<void> Bridge::post_event(std::string_view event, std::string payload_json) {
  if (gone_) return fail("the page is gone");
  std::string text = fmt::format(R"({{"event":{},"payload":{}}})", to_json_text(std::string(event)), payload_json);
  push(0, cut_json_text(std::move(text), kDeliveryBytes), event == "close-ask");
  return {};
}

void Bridge::push(uint64_t document, std::vector<std::string> entries, bool close_ask) {
  {
    std::lock_guard lock(mutex_);
    // A message's pieces stay together in the FIFO.
    for (std::string& entry : entries) queue_.push_back({document, std::move(entry), close_ask});
    if (drain_scheduled_) return;
    drain_scheduled_ = true;
  }
  // One drain per burst, not one main-loop source per message; from the
  // main thread itself this runs at once.
  auto* self = new std::weak_ptr<Bridge>(weak_from_this());
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        if (auto bridge = static_cast<std::weak_ptr<Bridge>*>(data)->lock()) {
          {
            std::lock_guard lock(bridge->mutex_);
            bridge->drain_scheduled_ = false;
          }
          bridge->drain();
        }
        return G_SOURCE_REMOVE;
      },
      self, [](gpointer data) { delete static_cast<std::weak_ptr<Bridge>*>(data); });
}

namespace {

// What the end of a delivery needs to know.
struct Delivery {
  std::weak_ptr<Bridge> bridge;
  uint64_t number;
  std::function<void()> close_ask_lost;  // empty unless it carried "close-ask"
};

}  // namespace

void Bridge::drain() {
  if (!ready_ || gone_ || in_flight_) return;  // kept until the page can hear them
  std::vector<Message> batch;
  {
    std::lock_guard lock(mutex_);
    size_t bytes = 0;
    while (!queue_.empty() && batch.size() < kDeliveryMessages &&
           (batch.empty() || bytes + queue_.front().text.size() <= kDeliveryBytes)) {
      if (queue_.front().document == 0 || queue_.front().document == document_) {
        bytes += queue_.front().text.size();
        batch.push_back(std::move(queue_.front()));
      }
      queue_.pop_front();
    }
  }
  if (batch.empty()) return;
  // The texts travel as an argument, not spelled into the source of a
  // script: they would otherwise be escaped here and parsed again as a
  // literal on the page's thread. One text for the delivery, a JSON list
  // of its messages, which the shim parses once.
  size_t bytes = 2;
  for (const Message& m : batch) bytes += m.text.size() + 1;
  std::string texts;
  texts.reserve(bytes);
  texts += '[';
  bool close_ask = false;
  for (const Message& m : batch) {
    if (texts.size() > 1) texts += ',';
    texts += m.text;
    close_ask = close_ask || m.close_ask;
  }
  texts += ']';
  GVariant* text = nullptr;
  if (g_utf8_validate(texts.data(), static_cast<gssize>(texts.size()), nullptr)) {
    text = g_variant_new_string(texts.c_str());
  } else {
    text = g_variant_new_take_string(g_utf8_make_valid(texts.data(), static_cast<gssize>(texts.size())));
  }
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "texts", text);
  const std::string body = "window['" + hook_ + "'](texts);";
  in_flight_ = true;
  auto* delivery = new Delivery{weak_from_this(), ++delivery_,
                                close_ask && on_close_ask_lost_ ? on_close_ask_lost_ : std::function<void()>()};
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), static_cast<gssize>(body.size()), g_variant_builder_end(&args), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (error != nullptr) {
          if (delivery->close_ask_lost) delivery->close_ask_lost();
          g_error_free(error);
        }
        if (value != nullptr) g_object_unref(value);
        auto bridge = delivery->bridge.lock();
        // A delivery to an earlier document says nothing of this one's.
        if (!bridge || delivery->number != bridge->delivery_) return;
        bridge->in_flight_ = false;
        bridge->drain();
      },
      delivery);
}

}  // namespace ordalis::host
