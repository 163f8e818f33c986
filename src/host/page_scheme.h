#pragma once
// The page scheme: the page and its files come from the program itself,
// never from the disk or the network. ordalis://app/<file> answers with
// the built-in file under that name and its media type (also as a
// Content-Type header, which is all the page's own fetches see); any other
// address answers 404 with an empty text/plain body. The scheme counts as
// secure, so the page has what a secure origin may use.

#include <webkit2/webkit2.h>

#include "host/page_store.h"

namespace ordalis::host {

// Main thread, once, before a view of `context` loads a page. `pages` must
// outlive the context.
void register_page_scheme(WebKitWebContext* context, const PageStore& pages);

}  // namespace ordalis::host
