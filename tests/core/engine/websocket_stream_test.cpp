// The WebSocket stream against a loopback QWebSocketServer on the test's own
// thread: the manager's local event loop serves both ends.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <deque>
#include <memory>

#include "core/engine/websocket_stream_manager.h"
#include "support/named_log_capture.h"
#include "support/qt_text.h"

using namespace zelo;
using namespace zelo::engine;
using nlohmann::ordered_json;

namespace {

ModelMessages ask(const QString& text) { return {ModelMessage::user(text)}; }

// Drains the stream until next() returns an empty optional, so the call comes back only once the
// reply has ended, whether by done, an error, a closed connection or a stop. Error pieces are
// collected like any other text.
QStringList collect(TextPieceStream& stream) {
  QStringList out;
  while (auto piece = stream.next()) out << *piece;
  return out;
}

// Answers every request with the scripted messages (JSON texts); an entry
// "<close>" closes the connection instead.
class ScriptedWebSocketServer {
 public:
  // Port 0 lets the system pick a free port, which url() reads back afterwards, so several servers
  // can exist without clashing. A failed listen throws, because a test running on without a server
  // would report misleading stream errors.
  ScriptedWebSocketServer() : server_(QStringLiteral("test"), QWebSocketServer::NonSecureMode) {
    if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no loopback port");
    QObject::connect(&server_, &QWebSocketServer::newConnection, [this] {
      // One newConnection signal may find more than one socket queued, so the loop runs until
      // nextPendingConnection() returns null.
      while (QWebSocket* socket = server_.nextPendingConnection()) {
        sockets_.emplace_back(socket);
        // The script is read when a request arrives, not when the socket connects, so a test may
        // replace it any time before its first stream_chat call.
        QObject::connect(socket, &QWebSocket::textMessageReceived, [this, socket](const QString& text) {
          // Recorded before any reply goes out, so requests.size() also counts requests whose
          // reply is cut short.
          requests.push_back(ordered_json::parse(text.toStdString()));
          for (const QString& reply : script) {
            if (reply == QLatin1String("<close>")) {
              // Returning here drops whatever follows "<close>" in the script.
              socket->close();
              return;
            }
            socket->sendTextMessage(reply);
          }
        });
      }
    });
  }

  QString url() const { return QStringLiteral("ws://127.0.0.1:%1/ws").arg(server_.serverPort()); }

  static QString chunk(const QString& text) {
    return QString::fromStdString(ordered_json{{"type", "chunk"}, {"content", text.toStdString()}}.dump());
  }
  static QString done() { return QStringLiteral(R"({"type":"done"})"); }

  QStringList script = {chunk("Mer"), chunk("haba"), done()};
  std::vector<ordered_json> requests;

 private:
  QWebSocketServer server_;
  // Declared after server_ and therefore destroyed before it. The server is the Qt parent of these
  // sockets, and a child deleted first detaches itself, which avoids a second delete by the
  // parent.
  std::vector<std::unique_ptr<QWebSocket>> sockets_;
};

}  // namespace

TEST(WebSocketStreamTest, ChunksInOrderAndAFinishedReplyIsReplayed) {
  ScriptedWebSocketServer server;
  WebSocketStreamManager manager(nullptr, server.url());
  EXPECT_FALSE(manager.is_connected()) << "nothing connects on its own";

  EXPECT_EQ(test::texts(collect(*manager.stream_chat(ask("selam")))), test::texts(QStringList{"Mer", "haba"}));
  EXPECT_TRUE(manager.is_connected());
  ASSERT_EQ(server.requests.size(), 1u);
  // The key is computed from the messages and the continuation flag alone, so the test can rebuild
  // the request_id that the manager sent.
  const QString key = WebSocketStreamManager::request_key(ask("selam"), false);
  EXPECT_EQ(key.size(), 16);
  // Comparing the dumped text rather than the parsed values also pins the order of the fields on
  // the wire.
  EXPECT_EQ(server.requests[0].dump(),
            R"({"messages":[{"role":"user","content":"selam"}],"stream":true,"is_continuation":false,"request_id":")" +
                key.toStdString() + R"("})");

  EXPECT_EQ(test::texts(collect(*manager.stream_chat(ask("selam")))), test::texts(QStringList{"Mer", "haba"}));
  EXPECT_EQ(server.requests.size(), 1u) << "replayed without a send";
  EXPECT_EQ(test::texts(collect(*manager.stream_chat(ask("selam"), true))), test::texts(QStringList{"Mer", "haba"}));
  EXPECT_EQ(server.requests.size(), 2u) << "the continuation flag is part of the request";

  // Both replies, with and without the continuation flag, are cached by now. The request count
  // staying at 2 shows that disconnect() keeps the cache.
  manager.disconnect();
  EXPECT_FALSE(manager.is_connected());
  EXPECT_EQ(test::texts(collect(*manager.stream_chat(ask("selam")))), test::texts(QStringList{"Mer", "haba"}));
  EXPECT_EQ(server.requests.size(), 2u);
}

TEST(WebSocketStreamTest, TheEleventhReplyPushesOutTheFirst) {
  ScriptedWebSocketServer server;
  WebSocketStreamManager manager(nullptr, server.url());
  // The texts "0" to "10" give eleven different keys, one more than the ten replies the cache
  // holds.
  for (int i = 0; i < 11; ++i) collect(*manager.stream_chat(ask(QString::number(i))));
  EXPECT_EQ(manager.cache_size(), 10u);
  EXPECT_EQ(server.requests.size(), 11u);
  collect(*manager.stream_chat(ask("10")));
  EXPECT_EQ(server.requests.size(), 11u) << "the newest is kept";
  collect(*manager.stream_chat(ask("0")));
  EXPECT_EQ(server.requests.size(), 12u) << "the first was pushed out";
}

TEST(WebSocketStreamTest, WithoutAServerExactlyOneErrorPiece) {
  // Binding and closing a probe yields a port number that was free a moment ago, so connecting to
  // it should be refused quickly.
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  const quint16 port = probe.serverPort();
  probe.close();
  test::NamedLogCapture log("core.websocket_stream");
  WebSocketStreamManager manager(nullptr, QStringLiteral("ws://127.0.0.1:%1/ws").arg(port));
  EXPECT_EQ(test::texts(collect(*manager.stream_chat(ask("selam")))), test::texts(QStringList{"Error: WebSocket connection is not available"}));
  EXPECT_FALSE(manager.is_connected());
  EXPECT_TRUE(log.contains("WebSocket connection failed: "));
  EXPECT_TRUE(log.contains("WebSocket stream error: WebSocket connection is not available"));
}

TEST(WebSocketStreamTest, RepliesThatEndBadlyAreNotKept) {
  struct Row {
    const char* why;
    QStringList script;
    QStringList pieces;
  } rows[] = {
      {"an error message ends the reply",
       {ScriptedWebSocketServer::chunk("yarım"), QStringLiteral(R"({"type":"error","error":"model crashed"})")},
       {"yarım"}},
      {"the connection ends without done", {ScriptedWebSocketServer::chunk("yarım"), "<close>"}, {"yarım"}},
      {"a message that is not JSON",
       {ScriptedWebSocketServer::chunk("yarım"), "{not json"},
       {"yarım", "Error: Invalid JSON: line 1 column 3 (char 2)"}},
      {"a chunk without content", {QStringLiteral(R"({"type":"chunk"})")}, {"Error: chunk without content"}},
      {"other types are ignored",
       {QStringLiteral(R"({"type":"ping"})"), ScriptedWebSocketServer::chunk("a"), ScriptedWebSocketServer::done()},
       {"a"}},
  };
  // A fresh server and manager for each row keep the cache size of one row from affecting the
  // next.
  for (const auto& row : rows) {
    ScriptedWebSocketServer server;
    server.script = row.script;
    WebSocketStreamManager manager(nullptr, server.url());
    EXPECT_EQ(test::texts(collect(*manager.stream_chat(ask("selam")))), test::texts(row.pieces)) << row.why;
    // The row that is kept is recognised by its why text, so rewording that string in the table
    // also changes the expected cache size.
    const bool kept = QString(row.why) == QLatin1String("other types are ignored");
    EXPECT_EQ(manager.cache_size(), kept ? 1u : 0u) << row.why;
  }
}

TEST(WebSocketStreamTest, TheStopEventEndsTheWait) {
  ScriptedWebSocketServer server;
  server.script = QStringList{ScriptedWebSocketServer::chunk("ilk")};  // then silence
  WebSocketStreamManager manager(nullptr, server.url());
  // Declared before the stream that receives its address, so it is destroyed after it.
  common::StopEvent stop;
  auto stream = manager.stream_chat(ask("selam"), false, &stop);
  EXPECT_EQ(stream->next().value_or(""), "ilk");
  // The timer fires inside the stream's own event loop.
  QTimer::singleShot(20, [&] { stop.set(); });
  // A stop ends the stream with no further piece, not with an "Error: ..." text, and the partial
  // reply stays out of the cache.
  EXPECT_FALSE(stream->next());
  EXPECT_EQ(manager.cache_size(), 0u);
}
