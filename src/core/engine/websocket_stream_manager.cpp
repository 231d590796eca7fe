/*
 * Streams chat replies over one WebSocket per manager and replays finished replies from a small
 * cache. A stream does nothing until its first next(), which connects if needed, looks in the
 * cache and otherwise sends the request; later calls take messages from the connection's inbox.
 * Waiting is done by running a local event loop on the calling thread, which is also what lets the
 * socket's signals arrive. The streams share the manager's connection and inbox, so replies have
 * to be read one after another.
 */
#include "core/engine/websocket_stream_manager.h"

#include "core/common/text_utils.h"

#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <deque>
#include <stdexcept>

#include "core/common/ids.h"
#include "core/common/json_io.h"
#include "core/logging/log.h"

namespace zelo::engine {

using nlohmann::ordered_json;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

std::shared_ptr<spdlog::logger> websocket_log() {
  static const auto logger = logging::get_logger("core.websocket_stream");
  return logger;
}

// The longest a wait sleeps before it looks at the stop event and the deadline again.
constexpr std::chrono::milliseconds kPollSlice{50};
constexpr std::chrono::milliseconds kCloseWait{2000};

}  // namespace

// One socket and what arrived on it, filled by the socket's signals while a
// local event loop runs.
class WebSocketStreamManager::Connection {
 public:
  // The handlers capture this, so a Connection must stay at one address; the manager holds it by
  // pointer. The closed flag tells an ended or failed socket from one that is still connecting, as
  // open is false in both cases.
  Connection() {
    QObject::connect(&socket, &QWebSocket::connected, [this] { open = true; });
    QObject::connect(&socket, &QWebSocket::disconnected, [this] {
      open = false;
      closed = true;
    });
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) { inbox.push_back(text); });
    // An error marks the connection closed as well, so a wait ends even when no disconnected
    // signal follows.
    QObject::connect(&socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                     [this](QAbstractSocket::SocketError) {
                       error = socket.errorString();
                       open = false;
                       closed = true;
                     });
  }
  // Aborted while the flags and the inbox still exist: the socket is declared first and so
  // destroyed last, when a late signal could reach members already gone.
  ~Connection() { socket.abort(); }

  // Runs this thread's events until `done()`, the stop event, or the
  // deadline; true when `done()`.
  template <class Done>
  bool pump(Done done, std::optional<SteadyTime> deadline, const common::StopEvent* stop) {
    // The condition is tested before stop and deadline, so one already met gives true even if
    // either has passed. Other events of this thread are handled in here too, so their handlers
    // may run in the middle of a wait.
    while (!done()) {
      if (stop && stop->is_set()) return false;
      if (deadline && std::chrono::steady_clock::now() >= *deadline) return false;
      QEventLoop loop;
      QTimer slice;
      slice.setSingleShot(true);
      // These end the loop at once on a socket event. The constructor's handlers were connected
      // earlier and run first, so the flags and inbox are up to date when the condition is tested
      // again. An error is noticed at the latest when the slice runs out.
      QObject::connect(&slice, &QTimer::timeout, &loop, &QEventLoop::quit);
      QObject::connect(&socket, &QWebSocket::connected, &loop, &QEventLoop::quit);
      QObject::connect(&socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
      QObject::connect(&socket, &QWebSocket::textMessageReceived, &loop, &QEventLoop::quit);
      slice.start(static_cast<int>(kPollSlice.count()));
      loop.exec();
    }
    return true;
  }

  QWebSocket socket;
  std::deque<QString> inbox;
  bool open = false;
  bool closed = false;
  QString error;
};

// Pulls one reply: the connection and the request on the first next(), then
// one piece per "chunk" message until "done", "error" or the end of the
// connection.
class WebSocketStreamManager::ChatStream final : public TextPieceStream {
 public:
  // Keeps a reference to the manager and the bare stop pointer, so both must outlive the stream;
  // the messages are its own.
  ChatStream(WebSocketStreamManager& manager, ModelMessages messages, bool is_continuation,
             const common::StopEvent* stop)
      : manager_(manager), messages_(std::move(messages)), is_continuation_(is_continuation), stop_(stop) {}

  // A failure reaches the caller as one last piece of text beginning "Error: ", and the call after
  // it gives nothing.
  std::optional<QString> next() override {
    try {
      if (state_ == State::START) begin();
      if (state_ == State::REPLAY) {
        if (replay_index_ < replay_.size()) return replay_[replay_index_++];
        state_ = State::DONE;
      }
      if (state_ == State::READING) return read_piece();
      return std::nullopt;
    } catch (const std::exception& e) {
      state_ = State::DONE;
      websocket_log()->error("WebSocket stream error: {}", e.what());
      return QStringLiteral("Error: ") + common::bounded_error_text(QString::fromUtf8(e.what()));
    }
  }

 private:
  enum class State { START, REPLAY, READING, DONE };

  void begin() {
    // The result is not checked here: a cached reply can be replayed without a connection, and
    // only a cache miss makes a missing one an error.
    if (!manager_.is_connected()) manager_.connect(QString(), stop_);
    // The key is taken from the messages as given, before masked_for_sending is applied to those
    // in the request.
    key_ = request_key(messages_, is_continuation_);
    if (auto pieces = manager_.cached(key_)) {
      websocket_log()->info("Cache hit for key: {}", key_);
      replay_ = std::move(*pieces);
      state_ = State::REPLAY;
      return;
    }
    if (!manager_.is_connected()) throw std::runtime_error("WebSocket connection is not available");
    const ordered_json request = {{"messages", messages_to_json(masked_for_sending(messages_))},
                                  {"stream", true},
                                  {"is_continuation", is_continuation_},
                                  {"request_id", key_.toStdString()}};
    Connection& c = *manager_.connection_;
    // What an abandoned earlier reply left behind is not part of this one.
    c.inbox.clear();
    c.socket.sendTextMessage(QString::fromStdString(request.dump()));
    state_ = State::READING;
  }

  std::optional<QString> read_piece() {
    Connection& c = *manager_.connection_;
    while (true) {
      // Waiting messages are handled before the closed flag is looked at, so pieces that came just
      // before the connection ended are still delivered.
      if (c.inbox.empty()) {
        if (c.closed) return finish();
        // There is no deadline: a silent server is waited for until a message, the end of the
        // connection or the stop event.
        c.pump([&] { return !c.inbox.empty() || c.closed; }, std::nullopt, stop_);
        if (stop_ && stop_->is_set()) return finish();
        continue;
      }
      const QString text = c.inbox.front();
      c.inbox.pop_front();
      auto parsed = common::parse_json_checked(text.toStdString());
      if (!parsed) throw std::runtime_error(parsed.error().toStdString());
      const ordered_json& message = *parsed;
      // A message that is not an object, or has no type, gets a null type, matches none of the
      // cases below and is skipped.
      const ordered_json type = message.is_object() ? message.value("type", ordered_json()) : ordered_json();
      if (type == "chunk") {
        const auto content = message.find("content");
        if (content == message.end() || !content->is_string()) throw std::runtime_error("chunk without content");
        const QString piece = QString::fromStdString(content->get<std::string>());
        pieces_ << piece;
        return piece;
      }
      if (type == "done") {
        // Stored only on "done", so a reply cut short by a stop or a lost connection is never
        // replayed as if whole.
        manager_.store(key_, pieces_);
        return finish();
      }
      if (type == "error") {
        const auto error = message.find("error");
        websocket_log()->error("Stream error: {}",
                     error != message.end() && error->is_string() ? error->get<std::string>() : error->dump());
        return finish();
      }
    }
  }

  std::optional<QString> finish() {
    state_ = State::DONE;
    return std::nullopt;
  }

  WebSocketStreamManager& manager_;
  const ModelMessages messages_;
  const bool is_continuation_;
  const common::StopEvent* const stop_;
  State state_ = State::START;
  QString key_;
  QStringList replay_;
  qsizetype replay_index_ = 0;
  QStringList pieces_;
};

WebSocketStreamManager::WebSocketStreamManager(AIEngine* ai_engine, QString default_url)
    : ai_engine_(ai_engine), default_url_(std::move(default_url)) {}

// Defined here because deleting the connection needs the complete Connection type.
WebSocketStreamManager::~WebSocketStreamManager() = default;

bool WebSocketStreamManager::connect(const QString& url, const common::StopEvent* stop) {
  if (is_connected()) return true;
  const QString target = url.isEmpty() ? default_url_ : url;
  // Also replaces a connection that has closed, together with whatever was left in its inbox.
  connection_ = std::make_unique<Connection>();
  Connection& c = *connection_;
  c.socket.open(QUrl(target));
  // Waiting for closed as well makes a refused connection fail at once and not after the full
  // time-out.
  c.pump([&] { return c.open || c.closed; }, std::chrono::steady_clock::now() + connect_timeout, stop);
  if (c.open) {
    websocket_log()->info("WebSocket connected to {}", target);
    return true;
  }
  // Copied out before the reset below destroys the connection that holds it.
  QString why = c.error;
  if (why.isEmpty()) why = stop && stop->is_set() ? QStringLiteral("stopped") : QStringLiteral("timed out");
  websocket_log()->error("WebSocket connection failed: {}", why);
  connection_.reset();
  return false;
}

std::unique_ptr<TextPieceStream> WebSocketStreamManager::stream_chat(const ModelMessages& messages,
                                                                     bool is_continuation,
                                                                     const common::StopEvent* stop) {
  return std::make_unique<ChatStream>(*this, messages, is_continuation, stop);
}

void WebSocketStreamManager::disconnect() {
  if (!connection_) return;
  Connection& c = *connection_;
  if (c.open) {
    c.socket.close();
    // Gives the closing handshake up to two seconds; after that the reset aborts the socket.
    c.pump([&] { return c.closed; }, std::chrono::steady_clock::now() + kCloseWait, nullptr);
  }
  connection_.reset();
  websocket_log()->info("WebSocket disconnected");
}

bool WebSocketStreamManager::is_connected() const { return connection_ && connection_->open; }

void WebSocketStreamManager::clear_cache() { cache_.clear(); }

// The first 16 of the MD5's 32 hex digits. The continuation flag is part of the hashed text, so
// the same messages with and without it are cached apart.
QString WebSocketStreamManager::request_key(const ModelMessages& messages, bool is_continuation) {
  const ordered_json data = {{"messages", messages_to_json(messages)}, {"continuation", is_continuation}};
  return QString::fromStdString(common::md5_hex(data.dump()).substr(0, 16));
}

std::optional<QStringList> WebSocketStreamManager::cached(const QString& key) const {
  for (const auto& [k, pieces] : cache_) {
    if (k == key) return pieces;
  }
  return std::nullopt;
}

// A known key is overwritten in place and keeps its position, so a refreshed reply is not dropped
// any later. A new key goes to the end, and past the limit the entry added first is removed.
void WebSocketStreamManager::store(const QString& key, const QStringList& pieces) {
  for (auto& [k, stored] : cache_) {
    if (k == key) {
      stored = pieces;
      return;
    }
  }
  cache_.emplace_back(key, pieces);
  if (cache_.size() > kMaxCachedReplies) cache_.erase(cache_.begin());
}

}  // namespace zelo::engine
