/*
 * Reads call tags out of a model reply, both while it grows and after it was cut.
 * CutoffTagCounter::update steps from one '<' to the next and lets tag_at judge each; a tag that
 * might still be completed stops the walk there, so the next call resumes at the same '<' with
 * more text. The two free functions keep no state and take the reply as it stands.
 */
#include "core/agent/reply_cutoff.h"

#include "core/protocol/call_scanner.h"

namespace zelo::agent {
namespace {

constexpr QLatin1String kCloseCall("</call>");
constexpr QLatin1String kCloseInvoke("</invoke>");
constexpr QLatin1String kName("name=");

enum class Tag { None, Closer, Opener, Undecided };

// Whether `text` from `pos` starts with `word` (any case): Yes, No, or
// Undecided when the text ends inside a matching prefix.
Tag starts_with(QStringView text, qsizetype pos, QLatin1String word, Tag yes) {
  // For "</ca" against "</call>" n is 4, and 4 < 7 makes it Undecided; with nothing left at `pos`
  // n is 0, which also matches and is Undecided.
  const qsizetype available = text.size() - pos;
  const qsizetype n = std::min<qsizetype>(available, word.size());
  if (text.mid(pos, n).compare(QLatin1String(word.data(), n), Qt::CaseInsensitive) != 0) return Tag::None;
  return n < word.size() ? Tag::Undecided : yes;
}

// The tag at `pos` (a '<'); its length in `length` for a closer.
Tag tag_at(QStringView text, qsizetype pos, qsizetype& length) {
  bool undecided = false;
  for (QLatin1String closer : {kCloseCall, kCloseInvoke}) {
    const Tag t = starts_with(text, pos, closer, Tag::Closer);
    if (t == Tag::Closer) {
      length = closer.size();
      return t;
    }
    undecided = undecided || t == Tag::Undecided;
  }
  for (QLatin1String opener : {QLatin1String("<call"), QLatin1String("<invoke")}) {
    const Tag t = starts_with(text, pos, opener, Tag::Opener);
    if (t == Tag::Undecided) undecided = true;
    if (t != Tag::Opener) continue;
    qsizetype at = pos + opener.size();
    const qsizetype spaces_from = at;
    while (at < text.size() && protocol::is_pattern_space(text[at].unicode())) ++at;
    // Text that ends right after "<call" or its spaces could still become an opener; a longer word
    // such as "<calls" has no space there and is passed over.
    if (at == text.size()) return Tag::Undecided;
    if (at == spaces_from) continue;
    const Tag name = starts_with(text, at, kName, Tag::Opener);
    if (name != Tag::None) return name;
  }
  return undecided ? Tag::Undecided : Tag::None;
}

qsizetype code_points(QStringView text) {
  qsizetype n = text.size();
  for (const QChar c : text) {
    // A surrogate pair counts once, at its high half, so the sum stays right when the two halves
    // arrive in different updates.
    if (c.isLowSurrogate()) --n;
  }
  return n;
}

}  // namespace

void CutoffTagCounter::update(QStringView text) {
  cp_total_ += code_points(text.mid(counted_));
  counted_ = text.size();
  while (scanned_ < text.size()) {
    const qsizetype at = text.indexOf(u'<', scanned_);
    const qsizetype stop = at < 0 ? text.size() : at;
    cp_scanned_ += code_points(text.mid(scanned_, stop - scanned_));
    scanned_ = stop;
    if (at < 0) return;
    qsizetype length = 1;
    const Tag tag = tag_at(text, at, length);
    if (tag == Tag::Undecided) return;  // read again once more text has come
    if (tag == Tag::Closer) {
      ++closers_;
      // With "a</call>b" one character precedes the '<' and the tag is 7 long, so the end is 8 and
      // tail() gives 9 - 8 = 1.
      last_closer_end_cp_ = cp_scanned_ + length;
    } else if (tag == Tag::Opener) {
      ++openers_;
      length = 1;
    } else {
      length = 1;
    }
    scanned_ += length;
    cp_scanned_ += length;  // a tag and "<" are ASCII
  }
}

QStringList completed_cut_files(QStringView reply) {
  QStringList files;
  for (const protocol::CallSpan& call : protocol::scan_calls(reply)) {
    const QStringView name = call.name.of(reply);
    if (name.compare(QLatin1String("WRITE_FILE"), Qt::CaseInsensitive) != 0 &&
        name.compare(QLatin1String("SEARCH_REPLACE"), Qt::CaseInsensitive) != 0)
      continue;
    const QStringView body = call.body.of(reply);
    for (const protocol::ParamSpan& p : protocol::scan_params(body, protocol::ParamForm::Lenient)) {
      if (p.name.of(body).compare(QLatin1String("file_path"), Qt::CaseInsensitive) != 0) continue;
      const QString path = p.value.of(body).trimmed().toString();
      if (!path.isEmpty()) files << path;
      // The first file_path of a call decides, even when it is blank and adds nothing.
      break;
    }
  }
  return files;
}

std::optional<QString> incomplete_write_file(QStringView reply, Qt::CaseSensitivity closer_case) {
  qsizetype last = -1;
  for (qsizetype at = reply.indexOf(u'<'); at >= 0; at = reply.indexOf(u'<', at + 1)) {
    const auto opener = protocol::match_call_opener(reply, at);
    if (opener && opener->name.of(reply).compare(QLatin1String("WRITE_FILE"), Qt::CaseInsensitive) == 0) last = at;
  }
  if (last < 0) return std::nullopt;
  const QStringView rest = reply.mid(last);
  // All text from the last opener on is searched, so either closer ends the case, whichever call
  // it belongs to.
  if (rest.contains(kCloseCall, closer_case) || rest.contains(kCloseInvoke, closer_case)) return std::nullopt;
  for (const protocol::ParamSpan& p : protocol::scan_params(rest, protocol::ParamForm::Lenient)) {
    if (p.name.of(rest).compare(QLatin1String("file_path"), Qt::CaseInsensitive) != 0) continue;
    // A blank path comes back as an empty string, not as nullopt.
    return p.value.of(rest).trimmed().toString();
  }
  return std::nullopt;
}

}  // namespace zelo::agent
