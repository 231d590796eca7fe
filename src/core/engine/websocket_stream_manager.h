#pragma once
// A chat streamed over one WebSocket connection: the whole message list
// goes out as one JSON request, and the text pieces of the reply come back
// as JSON messages ({"type": "chunk", "content"}, then {"type": "done"}, or
// {"type": "error", "error"}). The pieces of the last ten finished replies
// are kept, so a repeated request (same messages, same continuation flag)
// is answered without a send; the first stored leaves first.
//
// Nothing connects on its own: the first stream_chat (or connect) opens the
// connection to the given address, by default the local model server's
// port. No failure escapes a stream: it ends with one piece "Error: <why>".
//
// Threads: QtWebSockets needs an event loop, so every operation runs on one
// caller thread (the one that connects) and spins a local event loop while
// it waits; the stop event, tested every 50 ms, ends any wait. One stream at
// a time: the connection is shared. Not for the UI thread (the local loop
// would run the window's events re-entrantly).
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/common/stop_event.h"
#include "core/engine/model_message.h"
#include "core/engine/text_piece_stream.h"

namespace zelo::engine {

class AIEngine;

class WebSocketStreamManager {
 public:
  static constexpr const char* kDefaultUrl = "ws://localhost:11434/ws";
  static constexpr size_t kMaxCachedReplies = 10;

  // `ai_engine` is the engine that owns the manager (kept, not used).
  explicit WebSocketStreamManager(AIEngine* ai_engine = nullptr,
                                  QString default_url = QString::fromLatin1(kDefaultUrl));
  ~WebSocketStreamManager();
  WebSocketStreamManager(const WebSocketStreamManager&) = delete;
  WebSocketStreamManager& operator=(const WebSocketStreamManager&) = delete;

  // Opens the connection (empty: the default address); false, logged, when
  // it cannot be opened within the connect time-out or the stop event ends
  // the wait.
  bool connect(const QString& url = QString(), const common::StopEvent* stop = nullptr);
  // The reply's text pieces; the request is sent on the first next().
  std::unique_ptr<TextPieceStream> stream_chat(const ModelMessages& messages, bool is_continuation = false,
                                               const common::StopEvent* stop = nullptr);
  // Closes the connection, if any.
  void disconnect();
  bool is_connected() const;

  void clear_cache();
  size_t cache_size() const { return cache_.size(); }
  // The first 16 hex digits of the MD5 of {"messages", "continuation"}.
  static QString request_key(const ModelMessages& messages, bool is_continuation);

  AIEngine* ai_engine() const { return ai_engine_; }
  const QString& default_url() const { return default_url_; }
  std::chrono::milliseconds connect_timeout{10000};

 private:
  class Connection;
  class ChatStream;
  friend class ChatStream;

  std::optional<QStringList> cached(const QString& key) const;
  void store(const QString& key, const QStringList& pieces);

  AIEngine* const ai_engine_;
  const QString default_url_;
  std::unique_ptr<Connection> connection_;
  std::vector<std::pair<QString, QStringList>> cache_;  // insertion order
};

}  // namespace zelo::engine
