/*
 * Returns the browser page's HTML, compiled in from WallPageText.h.
 */
#include "httpserver/WallPage.h"

#include "WallPageText.h"

namespace tv {

std::string_view wallPageHtml() { return kWallPageHtml; }

} // namespace tv
