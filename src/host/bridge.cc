#include "host/bridge.h"

#include <fmt/format.h>

#include "base/json.h"
#include "lib/dispatch.h"
#include "platform/random.h"

namespace ordalis::host {

namespace {

constexpr char kHandlerName[] = "ordalis";

std::string random_hex(size_t bytes) {
  std::string hex;
  for (unsigned char c : platform::random_bytes(bytes)) hex += fmt::format("{:02x}", c);
  return hex;
}

// The page-side half. Everything it needs is captured before the page's
// own script can replace it (JSON, setTimeout, the message handler).
constexpr std::string_view kShimTemplate = R"JS((function () {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, 'ordalisHost')) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.@HANDLER@;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const later = window.setTimeout.bind(window);
  const TOKEN = '@TOKEN@';
  const pending = new Map();
  const listeners = new Map();
  const inbox = [];
  let nextId = 1;
  let pumping = false;

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      let text;
      try {
        text = stringify(args === undefined ? {} : args);
      } catch (e) {
        reject(String(e));
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      post(stringify({ token: TOKEN, id: id, cmd: String(cmd), args: text === undefined ? 'null' : text }));
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return;
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(handler);
  }

  // One message at a time; after an answer the rest waits for a fresh
  // task, so the page's promise callbacks (which learn a job's id) run
  // before the events that follow the answer.
  function pump() {
    pumping = false;
    while (inbox.length > 0) {
      let m;
      try {
        m = parse(inbox.shift());
      } catch (e) {
        continue;
      }
      if (typeof m.id === 'number') {
        const p = pending.get(m.id);
        if (!p) continue;
        pending.delete(m.id);
        if (m.ok) p.resolve(m.value); else p.reject(m.error);
        if (inbox.length > 0) {
          pumping = true;
          later(pump, 0);
          return;
        }
      } else {
        const list = listeners.get(m.event);
        if (!list) continue;
        for (const h of list.slice()) {
          try {
            h({ event: m.event, payload: m.payload });
          } catch (e) {
            later(function () { throw e; }, 0);
          }
        }
      }
    }
  }

  function deliver(batch) {
    for (const text of batch) inbox.push(text);
    if (!pumping) pump();
  }

  Object.defineProperty(window, '@HOOK@', { value: deliver });
  Object.defineProperty(window, 'ordalisHost', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    enumerable: true
  });
  document.addEventListener('DOMContentLoaded', function () {
    post(stringify({ token: TOKEN, ready: true }));
  }, { once: true });
})();
)JS";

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

std::string Bridge::shim_source() const {
  std::string source(kShimTemplate);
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
  } else if (event == WEBKIT_LOAD_FINISHED && !bridge->ready_) {
    bridge->ready_ = true;
    bridge->drain();
  }
}

void Bridge::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  bridge->gone_ = true;
  bridge->ready_ = false;
}

bool Bridge::page_live() const { return ready_ && !gone_; }

void Bridge::handle_message(std::string_view text) {
  json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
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
  const auto args_text = message.find("args");
  if (id == message.end() || !id->is_number_unsigned() || cmd == message.end() || !cmd->is_string()) return;

  const uint64_t call_id = id->get<uint64_t>();
  std::string name = cmd->get<std::string>();
  std::weak_ptr<Bridge> weak = weak_from_this();
  const uint64_t document = document_;
  ReplyFn reply = [weak, document, call_id](bool ok, std::string answer) {
    auto self = weak.lock();
    if (!self) return;
    // The envelope's own keys come first in the text; the answer inside
    // keeps the keys exactly as the command wrote them.
    std::string text = ok ? fmt::format(R"({{"id":{},"ok":true,"value":{}}})", call_id, answer)
                          : fmt::format(R"({{"error":{},"id":{},"ok":false}})", to_json_text(answer), call_id);
    self->push({document, std::move(text)});
  };

  if (!from_our_pages(view_)) {
    reply(false, fmt::format("Command {} not allowed by ACL", name));
    return;
  }
  // The arguments' text is read on the worker by the command's decoding:
  // a call of many thousand paths builds no tree on the main loop.
  CallArgs args = json();
  if (args_text != message.end() && args_text->is_string())
    args = ArgsText{std::move(args_text->get_ref<std::string&>())};
  // The command runs on a worker: the main loop never waits on the file
  // system, and its answer comes back through the FIFO.
  dispatch_on_pool({std::move(name), std::move(args), std::move(reply), host_.lock()});
}

Result<void> Bridge::post_event(std::string_view event, std::string payload_json) {
  if (gone_) return fail("the page is gone");
  std::string text = fmt::format(R"({{"event":{},"payload":{}}})", to_json_text(std::string(event)), payload_json);
  push({0, std::move(text), event == "close-ask"});
  return {};
}

void Bridge::push(Message message) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(message));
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

void Bridge::drain() {
  if (!ready_ || gone_) return;  // kept until the page can hear them
  std::deque<Message> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
  }
  // The texts travel as an argument, not spelled into the source of a
  // script: a large result would otherwise be escaped here and parsed
  // again as a multi-megabyte literal on the page's thread. The engine
  // takes strings, numbers and dictionaries as arguments, so the batch is
  // a dictionary keyed by position ("0", "1", ...), which a JS object
  // gives back in that order.
  GVariantBuilder texts;
  g_variant_builder_init(&texts, G_VARIANT_TYPE_VARDICT);
  size_t count = 0;
  bool close_ask = false;
  for (const Message& m : batch) {
    if (m.document != 0 && m.document != document_) continue;
    const std::string key = std::to_string(count++);
    if (g_utf8_validate(m.text.data(), static_cast<gssize>(m.text.size()), nullptr)) {
      g_variant_builder_add(&texts, "{sv}", key.c_str(), g_variant_new_string(m.text.c_str()));
    } else {
      gchar* valid = g_utf8_make_valid(m.text.data(), static_cast<gssize>(m.text.size()));
      g_variant_builder_add(&texts, "{sv}", key.c_str(), g_variant_new_take_string(valid));
    }
    close_ask = close_ask || m.close_ask;
  }
  if (count == 0) {
    g_variant_builder_clear(&texts);
    return;
  }
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "batch", g_variant_builder_end(&texts));
  const std::string body = "window['" + hook_ + "'](Object.values(batch));";
  auto* lost = close_ask && on_close_ask_lost_ ? new std::function<void()>(on_close_ask_lost_) : nullptr;
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), static_cast<gssize>(body.size()), g_variant_builder_end(&args), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        auto* lost = static_cast<std::function<void()>*>(data);
        if (error != nullptr) {
          if (lost != nullptr) (*lost)();
          g_error_free(error);
        }
        if (value != nullptr) g_object_unref(value);
        delete lost;
      },
      lost);
}

}  // namespace ordalis::host
