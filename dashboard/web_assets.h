// The page's HTML, CSS and JavaScript, built into the program from web/.
#pragma once

#include <cstddef>
#include <string>

struct WebAsset {
    const char *path;  // as requested, e.g. "/static/dashboard.js"
    const char *contentType;
    const unsigned char *bytes;
    size_t size;
};

// nullptr when no asset has that path.
const WebAsset *FindWebAsset(const std::string &path);
