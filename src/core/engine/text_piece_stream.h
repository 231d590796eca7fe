#pragma once
// A reply as a pull sequence of text pieces, read on the caller's thread:
// the work (sending, waiting for the next piece) happens inside next().
#include <QString>
#include <QStringList>
#include <optional>

namespace zelo::engine {

class TextPieceStream {
 public:
  virtual ~TextPieceStream() = default;
  // The next piece, or nothing at the end.
  virtual std::optional<QString> next() = 0;
};

// Pieces known in advance (replays, failures).
class TextPieceListStream final : public TextPieceStream {
 public:
  explicit TextPieceListStream(QStringList pieces) : pieces_(std::move(pieces)) {}
  std::optional<QString> next() override {
    if (index_ >= pieces_.size()) return std::nullopt;
    return pieces_[index_++];
  }

 private:
  QStringList pieces_;
  qsizetype index_ = 0;
};

}  // namespace zelo::engine
