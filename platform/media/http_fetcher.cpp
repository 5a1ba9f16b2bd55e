#include "platform/media/http_fetcher.h"

#include <curl/curl.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct sink_t {
  std::vector<uint8_t> bytes;
  size_t limit = 0;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<sink_t*>(user);
  const size_t n = size * count;
  // Returning less than given makes curl end the transfer with an error.
  if (n > sink->limit - sink->bytes.size()) return 0;
  sink->bytes.insert(sink->bytes.end(), data, data + n);
  return n;
}

long milliseconds(double seconds) {
  return seconds > 0 ? static_cast<long>(seconds * 1000 + 0.5) : 1;
}

std::optional<std::vector<uint8_t>> fetch(const HttpFetchLimits& limits, const std::string& url) {
  CURL* c = curl_easy_init();
  if (!c) return std::nullopt;
  sink_t sink;
  sink.limit = limits.maxBytes;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(limits.maxRedirects));
  // Many fetches run at once on their own threads: no signals for timeouts.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(limits.connectSeconds));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, milliseconds(limits.totalSeconds));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  // This machine's own addresses are never reached through a proxy.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK || status < 200 || status > 299) return std::nullopt;
  return std::move(sink.bytes);
}

}  // namespace

ImageLoader::Fetcher makeHttpImageFetcher(HttpFetchLimits limits) {
  static std::once_flag once;
  // Once, before any fetch thread; the library stays set up for the process.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return [limits](const std::string& url) { return fetch(limits, url); };
}
