// What a scraper's Accept-Encoding header allows: gzip, unless it names it with q=0.
#pragma once

#include <string_view>

bool AcceptsGzip(std::string_view AHeader);
