// Loads a page in headless Chromium and gives the document as it stands once the page has
// settled (its timers have run within a virtual time budget).
#pragma once

#include <string>

#include "base/error.h"

namespace qb::captcha::browser {

// The Chromium binary: /usr/bin/chromium, else "chromium" or "chromium-browser" on PATH;
// "" when none is installed.
std::string FindChromium();

// Runs `chromium` headless with a fresh profile on `url` and gives what --dump-dom printed.
// The browser is killed when it has not finished after 25 s.
Result<std::string> DumpDom(const std::string& chromium, const std::string& url);

}  // namespace qb::captcha::browser
