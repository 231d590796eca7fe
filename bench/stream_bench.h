#pragma once
// Pieces shared by the streaming benchmarks: a bare libcurl read of a
// loopback stream (the yardstick) and a pull of the engine's stream of the
// same bytes.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <functional>
#include <string>

#include "core/engine/ai_engine.h"

namespace zelo::bench {

// POSTs `body` as JSON to `url` with a bare libcurl handle; every received
// piece goes to `on_bytes`.
inline void raw_curl_post(const std::string& url, const std::string& body,
                          std::function<void(const char*, size_t)> on_bytes) {
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  auto write = +[](char* data, size_t size, size_t count, void* user) -> size_t {
    (*static_cast<std::function<void(const char*, size_t)>*>(user))(data, size * count);
    return size * count;
  };
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &on_bytes);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

// `items` per iteration as a rate named `counter`.
inline void report_rate(benchmark::State& state, const char* counter, size_t items) {
  state.counters[counter] =
      benchmark::Counter(double(items) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// One engine stream per iteration, read to its end; it must give `records`
// records, the last one final. Each iteration of the process asks another
// question, so an engine with a reply cache asks the server every time.
inline void pull_engine_streams(benchmark::State& state, engine::AIEngine& engine, size_t records) {
  static int64_t asked = 0;
  for (auto _ : state) {
    const engine::ModelMessages messages = {engine::ModelMessage::user(QStringLiteral("hi %1").arg(++asked))};
    auto stream = engine.chat_stream(messages);
    size_t seen = 0;
    bool done = false;
    while (auto chunk = stream->next()) {
      ++seen;
      done = chunk->done;
      benchmark::DoNotOptimize(chunk->content);
    }
    if (seen != records || !done) state.SkipWithError("short stream");
  }
}

}  // namespace zelo::bench
