#pragma once
// From the text the page sends to the path the OS knows. Names reach the
// page converted to UTF-8, each ill-formed byte sequence shown as U+FFFD,
// so the page can hand back a name that no entry has. Every page text that
// names an entry goes through page_path once, before anything touches the
// file system; answers keep echoing the page's text.

#include <string>
#include <string_view>

namespace ordalis::platform {

// A component without U+FFFD is taken as it stands. A component holding
// U+FFFD is matched against its folder's entries whose converted names
// equal it (an entry whose name really holds U+FFFD among them): exactly
// one match gives that entry's real bytes; none or several give a path
// that names no file (so an ambiguous name never acts on either entry).
// Only components holding U+FFFD cost a folder listing.
std::string page_path(std::string_view text);

// The same for a path whose last entry may not exist yet (a rename's or a
// write's target): its folders are resolved as above; its last component,
// when no entry shows as it, is taken as the page wrote it (the new name
// then really holds U+FFFD), when one does, is that entry, and when several
// do, names no file.
std::string page_target_path(std::string_view text);

// Whether both of the above give `text` unchanged (it holds no U+FFFD), so
// that a caller checking many paths may use the text without a copy.
bool page_text_is_path(std::string_view text);

}  // namespace ordalis::platform
