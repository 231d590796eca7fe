#pragma once
// Stand-ins around the editor's completion: an editor port over a plain
// text, a list window that records what it is told, a model whose replies
// and latency a test scripts, and a progress sink that records pushes.
#include <QRect>
#include <QString>
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/assist/autocomplete/completion_chat.h"
#include "core/assist/autocomplete/completion_manager.h"
#include "core/assist/editor_port.h"
#include "core/assist/feature_progress_sink.h"
#include "core/common/secret_mask.h"
#include "core/common/text_utils.h"
#include "support/hang_guard.h"

namespace zelo::test {

// The editor as a text and a cursor. `text` is the document (the port adds
// the closing line break); "|" in `load` marks the cursor.
class FakeEditorPort final : public assist::EditorPort {
 public:
  void load(const QString& marked, const QString& file_path = QString()) {
    const qsizetype bar = marked.indexOf(QLatin1Char('|'));
    text = QString(marked).remove(bar, bar < 0 ? 0 : 1);
    offset = bar < 0 ? common::cp_length(text) : common::utf16_index_to_cp(text, bar);
    file = file_path;
  }
  // The document with "|" at the cursor.
  QString marked() const {
    QString out = text;
    return out.insert(common::cp_index_to_utf16(text, offset), QLatin1Char('|'));
  }

  QString document_text() const override { return text + QLatin1Char('\n'); }
  assist::EditorCursor cursor() const override {
    if (fail) throw std::runtime_error("editor gone");
    const qsizetype at = common::cp_index_to_utf16(text, offset);
    const qsizetype line_start = at == 0 ? 0 : text.lastIndexOf(QLatin1Char('\n'), at - 1) + 1;
    return {offset, static_cast<int>(QStringView(text).left(at).count(QLatin1Char('\n'))) + 1,
            static_cast<int>(common::cp_length(text.mid(line_start, at - line_start)))};
  }
  void replace_range(int64_t start, int64_t end, const QString& inserted) override {
    ++replacements;
    const int64_t length = common::cp_length(text);
    start = std::clamp<int64_t>(start, 0, length);
    end = std::clamp<int64_t>(end, start, length);
    text = common::cp_slice(text, 0, start) + inserted + common::cp_slice(text, end);
    offset = start + common::cp_length(inserted);
  }
  std::optional<QRect> cursor_box() const override { return box; }
  QString active_file_path() const override { return file; }

  QString text;
  int64_t offset = 0;
  QString file;
  std::optional<QRect> box = QRect(200, 300, 2, 18);
  int replacements = 0;
  // Reading the cursor throws.
  bool fail = false;
};

class RecordingListView final : public assist::autocomplete::CompletionListView {
 public:
  void show_completions(const std::vector<assist::autocomplete::CompletionItem>& items, const QRect& box) override {
    shown = items;
    at = box;
    visible = !items.empty();
    ++shows;
  }
  void hide() override {
    visible = false;
    ++hides;
  }
  void destroy() override {
    destroyed = true;
    visible = false;
  }
  QStringList shown_texts() const {
    QStringList out;
    for (const auto& item : shown) out << item.text;
    return out;
  }

  std::vector<assist::autocomplete::CompletionItem> shown;
  QRect at;
  bool visible = false;
  bool destroyed = false;
  int shows = 0;
  int hides = 0;
};

// Replies in order (the last one repeats), shown through `shown_mask` as
// the chat engine shows them; an entry of nothing answers as a stopped
// call, "!throw" throws. While held, each call waits until the test
// releases it (by its number, from 1) or its stop event is set.
class ScriptedChat final : public assist::autocomplete::CompletionChat {
 public:
  explicit ScriptedChat(std::vector<std::optional<QString>> replies = {QString()}) : replies_(std::move(replies)) {}

  common::SecretMask shown_mask;

  std::optional<assist::autocomplete::CompletionReply> ask(const QString& prompt,
                                                           const common::StopEvent& stop) override {
    int number = 0;
    std::optional<QString> reply;
    {
      std::unique_lock lock(mutex_);
      number = ++calls_;
      prompts_.push_back(prompt);
      reply = replies_[std::min<size_t>(static_cast<size_t>(number - 1), replies_.size() - 1)];
      cv_.notify_all();
      if (held_) {
        while (!released_.count(number) && !stop.is_set()) cv_.wait_for(lock, std::chrono::milliseconds(5));
        if (stop.is_set() && !released_.count(number)) {
          ++stopped_;
          return std::nullopt;
        }
      }
    }
    if (reply && *reply == QLatin1String("!throw")) throw std::runtime_error("model unreachable");
    if (!reply) return std::nullopt;
    return assist::autocomplete::CompletionReply{shown_mask.apply(*reply), *reply};
  }

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release(int number) {
    std::lock_guard lock(mutex_);
    released_[number] = true;
    cv_.notify_all();
  }
  // Waits until `count` calls have arrived (20 s at most).
  bool wait_for_calls(int count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, test::kHangGuard, [&] { return calls_ >= count; });
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }
  std::vector<QString> prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::optional<QString>> replies_;
  std::vector<QString> prompts_;
  std::map<int, bool> released_;
  bool held_ = false;
  int calls_ = 0;
  int stopped_ = 0;
};

class RecordingProgress final : public assist::FeatureProgressSink {
 public:
  void update_feature_progress(const QString& feature, double value) override { pushes.emplace_back(feature, value); }
  std::vector<std::pair<QString, double>> pushes;
};

}  // namespace zelo::test
