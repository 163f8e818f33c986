#include "platform/page_path.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "platform/fs.h"

namespace ordalis::platform {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A path with a NUL names no file anywhere in this layer.
std::string no_file() { return std::string("\0", 1); }

std::string resolve(std::string_view text, bool last_may_be_new) {
  if (page_text_is_path(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at <= text.size()) {
    const size_t slash = text.find('/', at);
    const size_t end = slash == std::string_view::npos ? text.size() : slash;
    const std::string_view component = text.substr(at, end - at);
    if (component.find(kReplacement) == std::string_view::npos) {
      out.append(component);
    } else {
      // The folder read so far, as the OS knows it.
      const std::string folder = out.empty() ? "." : out;
      auto listed = list_directory(folder);
      if (!listed) return last_may_be_new && slash == std::string_view::npos ? out.append(component) : no_file();
      const std::string* found = nullptr;
      for (const DirEntry& e : *listed) {
        if (lossy_utf8(e.name) != component) continue;
        if (found != nullptr) return no_file();  // two entries show as this name
        found = &e.name;
      }
      if (found != nullptr) {
        out.append(*found);
      } else if (last_may_be_new && slash == std::string_view::npos) {
        out.append(component);
      } else {
        return no_file();
      }
    }
    if (slash == std::string_view::npos) break;
    out.push_back('/');
    at = slash + 1;
  }
  return out;
}

}  // namespace

bool page_text_is_path(std::string_view text) { return text.find(kReplacement) == std::string_view::npos; }

std::string page_path(std::string_view text) { return resolve(text, false); }

std::string page_target_path(std::string_view text) { return resolve(text, true); }

Result<std::string> page_new_path(std::string_view text, std::string_view source) {
  const size_t slash = text.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  const std::string_view own = last_component(source).value_or("");
  if (page_text_is_path(name) || is_valid_utf8(own)) return page_target_path(text);
  const std::vector<std::string_view> sequences = replaced_sequences(own);
  std::string out = slash == std::string_view::npos ? "" : page_path(text.substr(0, slash)) + '/';
  out.reserve(out.size() + name.size() + sequences.size() * 3);
  size_t used = 0;
  for (size_t at = 0; at < name.size();) {
    const size_t next = std::min(name.find(kReplacement, at), name.size());
    out.append(name.substr(at, next - at));
    if (next == name.size()) break;
    if (used == sequences.size()) return fail(std::string(kNameBytesNotKept));
    out.append(sequences[used++]);
    at = next + kReplacement.size();
  }
  if (used != sequences.size()) return fail(std::string(kNameBytesNotKept));
  return out;
}

}  // namespace ordalis::platform
