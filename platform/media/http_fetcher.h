// The image downloader's HTTP side: pictures fetched with libcurl, for
// ImageLoader::setFetcher. Only http and https addresses are fetched (also
// across redirects); size and time are bounded, and whatever goes wrong
// (refused, timed out, too large, an answer other than 2xx) gives none.
#pragma once
#include <cstddef>

#include "platform/media/image_loader.h"

struct HttpFetchLimits {
  // Largest picture file accepted, in bytes.
  size_t maxBytes = 4 * 1024 * 1024;
  // Longest the connection may take to set up, and the whole fetch.
  double connectSeconds = 10;
  double totalSeconds = 30;
  int maxRedirects = 3;
};

ImageLoader::Fetcher makeHttpImageFetcher(HttpFetchLimits limits = {});
