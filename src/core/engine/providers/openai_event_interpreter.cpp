#include "core/engine/providers/openai_event_interpreter.h"

#include "core/common/text_utils.h"
#include "core/engine/providers/provider_error.h"
#include "core/protocol/plain_value.h"

namespace zelo::engine::providers {

using common::from_utf8;
using nlohmann::ordered_json;

namespace {

// Walks one event and keeps choices[*].delta.content (or, in a whole
// completion, choices[*].message.content) and choices[*].finish_reason, in
// order.
class DeltaReader final : public nlohmann::json_sax<ordered_json> {
 public:
  explicit DeltaReader(const char* text_member) : text_member_(text_member) {}

  std::vector<std::string> texts;
  std::optional<ordered_json> finish_reason;  // the last one that is not null
  bool needs_tree = false;                    // a finish reason or an error this reader does not keep

  bool null() override { return true; }
  bool boolean(bool value) override { return primitive(ordered_json(value)); }
  bool number_integer(number_integer_t value) override { return primitive(ordered_json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return primitive(ordered_json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return primitive(ordered_json(value)); }
  bool string(string_t& value) override {
    if (at(Role::DELTA, "content")) {
      if (!value.empty()) texts.push_back(std::move(value));
    } else if (at(Role::CHOICE, "finish_reason")) {
      finish_reason = std::move(value);
    }
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    // Only the members on the way to the delta texts are looked at.
    if (stack_.back().role != Role::OTHER) stack_.back().key = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Role { ROOT, CHOICES, CHOICE, DELTA, OTHER };
  struct Frame {
    Role role;
    std::string key;  // the current member (objects on the way only)
  };

  bool at(Role role, const char* key) const {
    return !stack_.empty() && stack_.back().role == role && stack_.back().key == key;
  }
  bool primitive(const ordered_json& value) {
    if (at(Role::CHOICE, "finish_reason")) finish_reason = value;
    return true;
  }
  bool open(bool array) {
    Role role = Role::OTHER;
    if (stack_.empty()) {
      role = array ? Role::OTHER : Role::ROOT;
    } else if (stack_.back().role == Role::ROOT) {
      // The provider's failure: read whole on the tree road.
      if (!array && stack_.back().key == "error") needs_tree = true;
      role = array && stack_.back().key == "choices" ? Role::CHOICES : Role::OTHER;
    } else if (stack_.back().role == Role::CHOICES) {
      role = array ? Role::OTHER : Role::CHOICE;
    } else if (stack_.back().role == Role::CHOICE) {
      if (stack_.back().key == "finish_reason") needs_tree = true;
      role = !array && stack_.back().key == text_member_ ? Role::DELTA : Role::OTHER;
    }
    stack_.push_back({role, {}});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  const char* text_member_;
  std::vector<Frame> stack_;
};

// A streamed choice's text is its "delta"; a whole completion (sent in
// place of the stream) holds it in "message". Each is read only where it
// belongs: a stream's closing chunk that repeats the whole reply in
// "message", or an event carrying both, gives its text once.
const char* text_member(bool whole_body) { return whole_body ? "message" : "delta"; }

}  // namespace

OpenAIEventInterpreter::OpenAIEventInterpreter(QString label) : label_(std::move(label)) {}

bool OpenAIEventInterpreter::on_whole_body(std::string_view data, std::deque<QString>& texts) {
  whole_body_ = true;
  const bool read = on_event_data(data, texts);
  whole_body_ = false;
  return read;
}

bool OpenAIEventInterpreter::on_event_data(std::string_view data, std::deque<QString>& texts) {
  DeltaReader reader(text_member(whole_body_));
  if (!ordered_json::sax_parse(data.begin(), data.end(), &reader) || reader.needs_tree) {
    // Not JSON, bytes that are not UTF-8, an odd finish reason or an error.
    return SseEventInterpreter::on_event_data(data, texts);
  }
  if (reader.finish_reason) finish_reason_ = protocol::plain_text(*reader.finish_reason);
  for (const std::string& text : reader.texts) texts.push_back(from_utf8(text));
  return true;
}

void OpenAIEventInterpreter::on_event(const ordered_json& event, std::deque<QString>& texts) {
  if (const auto failure = stream_error_event_text(label_, event)) throw ProviderError(*failure);
  const ordered_json& choices = protocol::plain_get(event, "choices");
  if (!choices.is_array()) return;
  for (const auto& choice : choices) {
    if (!choice.is_object()) continue;
    if (const ordered_json& reason = protocol::plain_get(choice, "finish_reason"); !reason.is_null()) {
      finish_reason_ = protocol::plain_text(reason);
    }
    const ordered_json& content = protocol::plain_get(protocol::plain_get(choice, text_member(whole_body_)), "content");
    if (content.is_string() && !content.get_ref<const std::string&>().empty()) {
      texts.push_back(from_utf8(content.get_ref<const std::string&>()));
    }
  }
}

QString OpenAIEventInterpreter::done_reason() const { return finish_reason_.value_or(QStringLiteral("stop")); }

}  // namespace zelo::engine::providers
