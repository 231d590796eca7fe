/*
 * Creates a libcurl share handle that shares cookies and nothing else, and leaves it null when it
 * cannot be created or configured.
 */
#include "core/engine/http/cookie_jar.h"

#include <curl/curl.h>

namespace zelo::engine::http {

CookieJar::CookieJar() {
  CURLSH* share = curl_share_init();
  if (share && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) {
    curl_share_cleanup(share);
    share = nullptr;
  }
  share_ = share;
}

CookieJar::~CookieJar() {
  if (share_) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

}  // namespace zelo::engine::http
