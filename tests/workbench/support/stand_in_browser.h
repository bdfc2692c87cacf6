// A stand-in of a Chromium-family browser for the window's end-to-end tests, put on the search
// path as "microsoft-edge". Given "--app=<page>" it records its arguments in browser-args.txt,
// loads the page into captcha-page.html and posts the captcha result to the page's callback with
// the page's one-time token (the answer in callback.html), as the vendor's slider would.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "base/files.h"
#include "base/strings.h"

namespace qb::workbench::testing {

// Writes the stand-in into `dir`, posting `result`; false when it cannot be made executable.
inline bool PutStandInBrowser(const std::string& dir, const std::string& result) {
  constexpr const char* kScript = R"(#!/bin/sh
here=$(dirname "$0")
printf '%s\n' "$@" > "$here/browser-args.txt"
for a in "$@"; do
  case "$a" in --app=*) page="${a#--app=}" ;; esac
done
[ -n "$page" ] || exit 2
curl -sf "$page" > "$here/captcha-page.html" || exit 3
origin="${page%%/\?t=*}"
token="${page##*t=}"
curl -sf -X POST --data-urlencode "captchaVerifyParam=RESULT" "$origin/cb?t=$token" > "$here/callback.html"
)";
  std::string path = JoinPath(dir, "microsoft-edge");
  std::ofstream(path) << ReplaceAll(kScript, "RESULT", result);
  return ::chmod(path.c_str(), 0755) == 0;
}

}  // namespace qb::workbench::testing
