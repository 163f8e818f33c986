#pragma once
// The machine's graphics, as far as drawing the window's page needs to know.

namespace ordalis::platform {

// Whether the machine has a GPU a web engine can draw with: a DRM render
// node (/dev/dri/renderD*) this user may open for reading and writing.
bool has_render_node();

}  // namespace ordalis::platform
