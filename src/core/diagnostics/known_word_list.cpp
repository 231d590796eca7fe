/*
 * Turns word-list files into one sorted vector of keys without duplicates and looks words up in it
 * by binary search. Loading reads a file's bytes, unpacks them if gzipped, cleans each line of its
 * markers and adds the entry along with the words the spell checker would split from it. Words are
 * appended unsorted, so finish() has to run after the last addition and before the first lookup.
 * Additions and lookups both go through spelling_key(), without which differently written forms
 * would not meet.
 */
#include "core/diagnostics/known_word_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <spdlog/spdlog.h>
#include <zlib.h>

#include <algorithm>

#include "core/diagnostics/spellcheck.h"
#include "core/logging/qstring_format.h"
#include "core/lsp/lsp_server_selection.h"

namespace zelo::diagnostics {
namespace {

// The packages, as the install script names them.
constexpr const char* kWordListPackages[] = {"@cspell/dict-software-terms", "@cspell/dict-python",
                                             "@cspell/dict-companies"};

// A gzip stream unpacked; none when it is not one. Lists are small (the
// largest unpacks to some 40 KB), so a bound keeps a damaged file from
// filling memory.
std::optional<QByteArray> gunzip(const QByteArray& packed) {
  constexpr qsizetype kMaxUnpacked = 64 * 1024 * 1024;
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so a plain zlib
  // stream is refused.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
  stream.avail_in = static_cast<uInt>(packed.size());
  QByteArray out;
  char chunk[64 * 1024];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    out.append(chunk, static_cast<int>(sizeof chunk - stream.avail_out));
    // Tested after each chunk, so the output passes the bound by at most 64 KB before the loop
    // ends. Any status but Z_STREAM_END makes the function return none, so a partly unpacked list
    // is never used.
    if (out.size() > kMaxUnpacked) {
      status = Z_MEM_ERROR;
      break;
    }
    // Room left in the chunk means zlib has no more output to give. After a full chunk some may
    // still be waiting, so the loop goes on even with all input consumed.
    if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
      status = Z_DATA_ERROR;  // the stream ended early
      break;
    }
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

// The entry of a list line without the markers around it; empty for
// comments, forbidden words and blank lines.
QString list_entry(QString line) {
  line = line.trimmed();
  if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char('!'))) return {};
  static const QString markers = QStringLiteral("*+~");
  // Only the ends are stripped: "*+foo*" moves `from` to 2 and `to` to 5, leaving "foo", while
  // "a+b" keeps its plus. A line of markers alone ends with both equal and gives an empty entry,
  // which the caller skips.
  qsizetype from = 0;
  qsizetype to = line.size();
  while (from < to && markers.contains(line.at(from))) ++from;
  while (to > from && markers.contains(line.at(to - 1))) --to;
  return line.mid(from, to - from).trimmed();
}

}  // namespace

QStringList default_known_word_folders() {
  QStringList folders;
  for (const char* package : kWordListPackages) {
    if (const auto installed = lsp::installed_npm_package(QLatin1String(package), QStringLiteral("dict")))
      folders << *installed + QStringLiteral("/dict");
  }
  return folders;
}

std::optional<QByteArray> read_word_list_file(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  if (path.endsWith(QLatin1String(".gz"))) return gunzip(bytes);
  return bytes;
}

KnownWordList KnownWordList::load(const QStringList& folders) {
  KnownWordList list;
  for (const QString& folder : folders) {
    const QDir dir(folder);
    if (!dir.exists()) {
      spdlog::info("[spelling] no word list folder {}", folder);
      continue;
    }
    const QStringList names =
        dir.entryList({QStringLiteral("*.txt"), QStringLiteral("*.txt.gz")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
      const QString path = dir.filePath(name);
      const std::optional<QByteArray> bytes = read_word_list_file(path);
      if (!bytes) {
        spdlog::warn("[spelling] word list {} could not be read", path);
        continue;
      }
      list.add_list_text(QString::fromUtf8(*bytes));
      list.files_ << path;
    }
  }
  list.finish();
  return list;
}

void KnownWordList::add_list_text(const QString& text) {
  // With CRLF line ends each piece keeps its '\r' here; the trim in list_entry() removes it.
  for (const QStringView line : QStringView(text).split(u'\n')) {
    const QString entry = list_entry(line.toString());
    if (entry.isEmpty()) continue;
    add_word(entry);
    // The words the checker would meet in the entry.
    for (const SpellingWord& word : spelling_words(entry)) {
      // A word as long as the entry is the entry itself, already added above. "Hewlett-Packard"
      // has 15 characters and its parts 7 each, so both parts are added.
      if (word.length != entry.size()) add_word(entry.mid(word.start, word.length));
    }
  }
}

void KnownWordList::add_word(const QString& word) { words_.push_back(spelling_key(word).toStdString()); }

void KnownWordList::finish() {
  // std::unique drops only neighbouring duplicates, so the sort comes first; the binary search in
  // contains() needs the same order.
  std::sort(words_.begin(), words_.end());
  words_.erase(std::unique(words_.begin(), words_.end()), words_.end());
  words_.shrink_to_fit();
}

bool KnownWordList::contains(const QString& word) const {
  if (words_.empty() || word.isEmpty()) return false;
  return std::binary_search(words_.begin(), words_.end(), spelling_key(word).toStdString());
}

}  // namespace zelo::diagnostics
