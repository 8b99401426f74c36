/*
 * Answers WebKit's requests for the page's scheme out of a page table, and holds a view to that
 * one origin. page_context() registers serve() with a PageSource that is deleted along with the
 * registration. keep_to_page() is a separate step on the view: without it, decide_policy() is not
 * consulted and navigations are not restricted.
 */
#include "platform/window/page_scheme.h"

#include <libsoup/soup.h>

#include <string_view>

namespace orvel::platform {
namespace {

constexpr const char* kScheme = "orvel";

struct PageSource {
  const PageTable& page;
  std::string start_path;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* source = static_cast<PageSource*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  // Replaced before the lookup, so the media type and the policy below also follow the start
  // page's name rather than "/".
  if (path.empty() || path == "/") path = source->start_path;
  auto bytes = source->page.get(path);
  if (!bytes) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  gsize len = bytes->size();
  // g_bytes_new copies the data, because WebKit may read the stream after this function has
  // returned and its local values are gone.
  GBytes* gb = g_bytes_new(bytes->data(), len);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(len));
  webkit_uri_scheme_response_set_content_type(response, media_type(path));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (path.ends_with(".html"))
    soup_message_headers_append(headers, "Content-Security-Policy",
                                page_policy(source->page, path).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gb);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  // The two remaining types, navigation and new window, both carry a navigation decision, which
  // the cast below relies on.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitURIRequest* req = webkit_navigation_action_get_request(
      webkit_navigation_policy_decision_get_navigation_action(nav));
  std::string_view uri = webkit_uri_request_get_uri(req);
  if (uri.starts_with(std::string(kPageOrigin) + "/") || uri == kPageOrigin) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

WebKitWebContext* page_context(const PageTable& page, std::string start_path) {
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, kScheme, serve, new PageSource{page, std::move(start_path)},
      [](gpointer data) { delete static_cast<PageSource*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  return context;
}

void keep_to_page(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
}

}  // namespace orvel::platform
