#include "core/common/json_io.h"

#include "core/common/atomic_file.h"
#include "core/common/stop_event.h"

namespace zelo::common {
namespace {

std::string dump_scalar(const ordered_json& v, bool ensure_ascii) {
  return v.dump(-1, ' ', ensure_ascii, ordered_json::error_handler_t::replace);
}

void dump_compact(const ordered_json& v, bool ensure_ascii, std::string& out) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      out += dump_scalar(ordered_json(it.key()), ensure_ascii);
      out += ": ";
      dump_compact(it.value(), ensure_ascii, out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ", ";
      first = false;
      dump_compact(e, ensure_ascii, out);
    }
    out += ']';
  } else {
    out += dump_scalar(v, ensure_ascii);
  }
}

// "line L column C (char N)" of a byte offset, counted in characters as
// Python's json module counts them.
QString position_text(std::string_view text, size_t offset) {
  JsonPositionCounter counter;
  counter.feed(text.substr(0, std::min(offset, text.size())));
  return counter.text();
}

// Offset of the first bracket that opens nesting level max_depth + 1, if
// any. Brackets inside strings do not count.
std::optional<size_t> first_too_deep(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

// The tree builder of the library, with failures recorded by position
// instead of thrown with the text that was being read.
class PositionOnlyDomParser : public nlohmann::detail::json_sax_dom_parser<ordered_json> {
 public:
  explicit PositionOnlyDomParser(ordered_json& root)
      : nlohmann::detail::json_sax_dom_parser<ordered_json>(root, /*allow_exceptions_=*/false) {}

  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*error*/) {
    failed_at = position;
    return false;
  }

  std::optional<size_t> failed_at;
};

// The same builder, ended between two values once `stop` is set. Every
// event looks at it: a long string is one event, and short ones cost a
// lock each, far below the cost of building the value.
class StoppableDomParser : public PositionOnlyDomParser {
 public:
  using Base = PositionOnlyDomParser;
  StoppableDomParser(ordered_json& root, const StopEvent* stop) : Base(root), stop_(stop) {}

  bool null() { return go_on() && Base::null(); }
  bool boolean(bool value) { return go_on() && Base::boolean(value); }
  bool number_integer(ordered_json::number_integer_t value) { return go_on() && Base::number_integer(value); }
  bool number_unsigned(ordered_json::number_unsigned_t value) { return go_on() && Base::number_unsigned(value); }
  bool number_float(ordered_json::number_float_t value, const std::string& text) {
    return go_on() && Base::number_float(value, text);
  }
  bool string(ordered_json::string_t& value) { return go_on() && Base::string(value); }
  bool binary(ordered_json::binary_t& value) { return go_on() && Base::binary(value); }
  bool start_object(std::size_t size) { return go_on() && Base::start_object(size); }
  bool key(ordered_json::string_t& value) { return go_on() && Base::key(value); }
  bool end_object() { return go_on() && Base::end_object(); }
  bool start_array(std::size_t size) { return go_on() && Base::start_array(size); }
  bool end_array() { return go_on() && Base::end_array(); }

  bool stopped = false;

 private:
  bool go_on() {
    if (stop_ && stop_->is_set()) stopped = true;
    return !stopped;
  }
  const StopEvent* stop_;
};

// The stoppable builder, handing on the elements of one array member of
// the top-level object as each ends and keeping none of them.
class StreamingDomParser : public StoppableDomParser {
 public:
  using Base = StoppableDomParser;
  StreamingDomParser(ordered_json& root, const StopEvent* stop, StreamedArrayMember& streamed)
      : Base(root, stop), root_(root), streamed_(streamed) {}

  bool null() { return Base::null() && element_if_scalar(); }
  bool boolean(bool value) { return Base::boolean(value) && element_if_scalar(); }
  bool number_integer(ordered_json::number_integer_t value) {
    return Base::number_integer(value) && element_if_scalar();
  }
  bool number_unsigned(ordered_json::number_unsigned_t value) {
    return Base::number_unsigned(value) && element_if_scalar();
  }
  bool number_float(ordered_json::number_float_t value, const std::string& text) {
    return Base::number_float(value, text) && element_if_scalar();
  }
  bool string(ordered_json::string_t& value) { return Base::string(value) && element_if_scalar(); }
  bool binary(ordered_json::binary_t& value) { return Base::binary(value) && element_if_scalar(); }
  bool start_object(std::size_t size) {
    if (!Base::start_object(size)) return false;
    ++depth_;
    return true;
  }
  bool key(ordered_json::string_t& value) {
    if (depth_ == 1) member_named_ = value == streamed_.name;
    return Base::key(value);
  }
  bool end_object() {
    if (!Base::end_object()) return false;
    --depth_;
    return element_if_ended();
  }
  bool start_array(std::size_t size) {
    if (!Base::start_array(size)) return false;
    if (++depth_ == 2 && member_named_) {
      streaming_ = true;
      ++streamed_.arrays;
    }
    return true;
  }
  bool end_array() {
    if (!Base::end_array()) return false;
    if (--depth_ == 1) streaming_ = false;
    return element_if_ended();
  }

 private:
  // The array being streamed, in the tree.
  ordered_json::array_t& array() { return root_.find(streamed_.name)->get_ref<ordered_json::array_t&>(); }
  bool hand_on() {
    ordered_json::array_t& items = array();
    streamed_.element(items.back());
    items.pop_back();
    return true;
  }
  bool element_if_scalar() { return streaming_ && depth_ == 2 ? hand_on() : true; }
  bool element_if_ended() { return streaming_ && depth_ == 2 ? hand_on() : true; }

  ordered_json& root_;
  StreamedArrayMember& streamed_;
  int depth_ = 0;
  bool member_named_ = false;
  bool streaming_ = false;
};

}  // namespace

void JsonPositionCounter::feed(std::string_view bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // continuation bytes belong to the character before
    ++chars_;
    if (byte == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
  }
}

QString JsonPositionCounter::text() const {
  return QStringLiteral("line %1 column %2 (char %3)").arg(line_).arg(column_).arg(chars_);
}

std::string dump_json(const ordered_json& value, int indent, bool ensure_ascii) {
  if (indent < 0) {
    std::string out;
    dump_compact(value, ensure_ascii, out);
    return out;
  }
  // With an indent nlohmann's layout equals Python's: "key": value, one
  // member per line, "," at line ends, and empty containers written as {} / [].
  return value.dump(indent, ' ', ensure_ascii, ordered_json::error_handler_t::replace);
}

namespace {

// Parses `text` with `sax` (a builder of `result`) after the nesting check.
template <class Sax>
Result<ordered_json> checked_parse(std::string_view text, int max_depth, Sax& sax, ordered_json& result) {
  if (const auto deep = first_too_deep(text, max_depth)) {
    return Err(QStringLiteral("JSON nested deeper than %1 levels: ").arg(max_depth) + position_text(text, *deep));
  }
  const bool ok = ordered_json::sax_parse(text.begin(), text.end(), &sax);
  if (sax.stopped) return Err(QLatin1String(kJsonParseStopped));
  if (!ok || sax.failed_at) {
    // The library counts the failing character as read: its offset is one less.
    const size_t read = sax.failed_at.value_or(text.size() + 1);
    return Err(QStringLiteral("Invalid JSON: ") + position_text(text, read > 0 ? read - 1 : 0));
  }
  // The library takes a NUL byte for the end of the text; no NUL byte can
  // stand in valid JSON text (inside a string it would have failed above),
  // so one here is data after the value.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
    return Err(QStringLiteral("Invalid JSON: ") + position_text(text, nul));
  return std::move(result);
}

}  // namespace

Result<ordered_json> parse_json_checked(std::string_view text, int max_depth, const StopEvent* stop) {
  ordered_json result;
  StoppableDomParser sax(result, stop);
  return checked_parse(text, max_depth, sax, result);
}

Result<ordered_json> parse_json_checked(std::string_view text, int max_depth, const StopEvent* stop,
                                        StreamedArrayMember& streamed) {
  ordered_json result;
  StreamingDomParser sax(result, stop, streamed);
  return checked_parse(text, max_depth, sax, result);
}

std::optional<ordered_json> parse_json(std::string_view text) {
  auto parsed = parse_json_checked(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Result<ordered_json> read_json_file(const QString& path, JsonBom bom, qint64 max_bytes, const StopEvent* stop) {
  const auto data = read_regular_file(path, max_bytes);
  if (!data) return Err(data.error());
  if (stop && stop->is_set()) return Err(QLatin1String(kJsonParseStopped));
  std::string_view text(data->constData(), static_cast<size_t>(data->size()));
  if (text.starts_with("\xEF\xBB\xBF")) {
    if (bom == JsonBom::Refuse) {
      return Err(QStringLiteral("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"));
    }
    text.remove_prefix(3);
  }
  return parse_json_checked(text, kJsonMaxDepth, stop);
}

Result<ordered_json> read_json_object_file(const QString& path, JsonBom bom, qint64 max_bytes) {
  auto document = read_json_file(path, bom, max_bytes);
  if (document && !document->is_object()) return Err(QStringLiteral("the file does not hold a JSON object"));
  return document;
}

Result<void> write_json_file(const QString& path, const ordered_json& value, int indent, bool ensure_ascii,
                             bool trailing_newline, const AtomicWriteOptions& options) {
  std::string text = dump_json(value, indent, ensure_ascii);
  if (trailing_newline) text += '\n';
  return atomic_write_file(path, QByteArray::fromStdString(text), options);
}

ordered_json text_list_json(const QStringList& items) {
  ordered_json out = ordered_json::array();
  for (const QString& item : items) out.push_back(item.toStdString());
  return out;
}

}  // namespace zelo::common
