// The page's markup, style and script: src/report/page.html, page.css and
// page.js, built into the program as they stand (cmake/embed_page.cmake).
#pragma once

extern const char page_html[];
extern const char page_css[];
extern const char page_js[];
