#include "host/page_scheme.h"

#include <optional>
#include <string>
#include <string_view>

#include "host/bridge.h"

namespace ordalis::host {

namespace {

constexpr char kScheme[] = "ordalis";

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& pages = *static_cast<const PageStore*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<ServedPage> page;
  if (uri.starts_with(kPageOrigin)) page = serve_page(pages, webkit_uri_scheme_request_get_path(request));
  GInputStream* stream;
  if (page) {
    auto* bytes = new std::string(std::move(page->bytes));
    GBytes* body = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    g_bytes_unref(body);
    const std::string type(page->media_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // The page's own requests (fetch) see the type only as a header.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  } else {
    stream = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 0);
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "text/plain");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }
  g_object_unref(stream);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const PageStore& pages) {
  webkit_web_context_register_uri_scheme(context, kScheme, serve_request, const_cast<PageStore*>(&pages), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), kScheme);
}

}  // namespace ordalis::host
