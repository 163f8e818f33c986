#pragma once
// From the text the page sends to the path the OS knows. Names reach the
// page converted to UTF-8, each ill-formed byte sequence shown as U+FFFD,
// so the page can hand back a name that no entry has. Every page text that
// names an entry goes through page_path once, before anything touches the
// file system; answers keep echoing the page's text.

#include <string>
#include <string_view>

#include "base/result.h"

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

// A name that is not UTF-8 keeps its bytes through a rename, a fix, a move
// or a copy whose new name the page made from the name it was shown:
// `text` is the new path, `source` the OS path of the entry it is for.
// When the new last component holds U+FFFD and the source's own name holds
// bytes that are not UTF-8, those U+FFFD stand for the source's sequences
// (what each U+FFFD of its shown name stands for) and are replaced by them
// in order; when the two counts differ no name keeps the bytes, and it
// fails with kNameBytesNotKept. Its folders resolve as page_path, and any
// other new name is page_target_path's.
inline constexpr std::string_view kNameBytesNotKept = "无法保留原名的非 UTF-8 字节: 新名称中 � 的个数与原名不同";
Result<std::string> page_new_path(std::string_view text, std::string_view source);

// Whether both of the above give `text` unchanged (it holds no U+FFFD), so
// that a caller checking many paths may use the text without a copy.
bool page_text_is_path(std::string_view text);

}  // namespace ordalis::platform
