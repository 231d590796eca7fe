/*
 * Scores words by asking two Hunspell dictionaries and the programming word lists, and remembers
 * the verdicts. A lookup takes the lock, loads the dictionaries if no load was tried yet, then
 * reads or fills one byte that holds the word's verdicts for both languages. The dictionaries load
 * as a pair: when one fails the other is dropped too, and lookups score 0. The word lists are read
 * after that, and a word found there skips Hunspell.
 */
#include "core/diagnostics/hunspell_table.h"

#include <hunspell/hunspell.hxx>
#include <spdlog/spdlog.h>

#include <QFileInfo>

#include "core/logging/qstring_format.h"

namespace zelo::diagnostics {
namespace {

constexpr const char* kTurkishName = "tr_TR";
constexpr const char* kEnglishName = "en_US";

QString dictionary_file(const QString& folder, const char* name, const char* suffix) {
  return folder + u'/' + QLatin1String(name) + QLatin1String(suffix);
}

bool dictionary_present(const QString& folder, const char* name) {
  return QFileInfo(dictionary_file(folder, name, ".aff")).isFile() &&
         QFileInfo(dictionary_file(folder, name, ".dic")).isFile();
}

std::unique_ptr<Hunspell> open_dictionary(const QString& folder, const char* name) {
  const QByteArray aff = QFile::encodeName(dictionary_file(folder, name, ".aff"));
  const QByteArray dic = QFile::encodeName(dictionary_file(folder, name, ".dic"));
  auto dictionary = std::make_unique<Hunspell>(aff.constData(), dic.constData());
  // Both dictionaries we load are UTF-8; another encoding would need every
  // word converted, and a table that misjudges every word is worse than none.
  const char* encoding = dictionary->get_dic_encoding();
  if (!encoding || QByteArray(encoding).toUpper() != "UTF-8") {
    spdlog::warn("[spelling] {} is not a UTF-8 dictionary ({})", name, encoding ? encoding : "no encoding");
    return nullptr;
  }
  return dictionary;
}

}  // namespace

QString default_hunspell_folder() { return QStringLiteral("/usr/share/hunspell"); }

bool hunspell_dictionaries_present(const QString& folder) {
  return dictionary_present(folder, kTurkishName) && dictionary_present(folder, kEnglishName);
}

// A bound below 1 is raised to 1, which leaves room for the word zipf() has just judged.
HunspellTable::HunspellTable(QString folder, qsizetype max_cached_words, std::optional<QStringList> word_list_folders)
    : folder_(std::move(folder)),
      max_cached_words_(std::max<qsizetype>(1, max_cached_words)),
      word_list_folders_(std::move(word_list_folders)) {}

HunspellTable::~HunspellTable() = default;

bool HunspellTable::load() {
  std::lock_guard lock(mutex_);
  return load_locked();
}

// The caller holds mutex_, which is not recursive: zipf() therefore calls this and not load(). It
// is const, over mutable members, because the first lookup may trigger the load.
bool HunspellTable::load_locked() const {
  if (load_tried_) return turkish_ && english_;
  // Set before the work starts, so after a failure both pointers stay null and later calls return
  // false without reading the files again.
  load_tried_ = true;
  if (!hunspell_dictionaries_present(folder_)) {
    spdlog::warn("[spelling] the tr_TR and en_US dictionaries are not both in {}", folder_);
    return false;
  }
  try {
    turkish_ = open_dictionary(folder_, kTurkishName);
    english_ = open_dictionary(folder_, kEnglishName);
  } catch (const std::exception& e) {
    spdlog::warn("[spelling] loading the dictionaries failed: {}", e.what());
  }
  // One dictionary may have loaded before the other failed or threw. Dropping both keeps the rule
  // zipf() relies on when it dereferences them: a true result means neither is null.
  if (!turkish_ || !english_) {
    turkish_.reset();
    english_.reset();
    return false;
  }
  spdlog::info("[spelling] tr_TR and en_US dictionaries loaded from {}", folder_);
  known_ = KnownWordList::load(word_list_folders_.value_or(default_known_word_folders()));
  if (known_.empty())
    spdlog::info("[spelling] no programming word lists: Hunspell alone judges the words");
  else
    spdlog::info("[spelling] {} known words from {} word lists", known_.size(), known_.files().size());
  return true;
}

double HunspellTable::zipf(const QString& word, WordLanguage language) const {
  const bool turkish = language == WordLanguage::Turkish;
  // Example: a word only English accepts, asked in Turkish first, is stored as 0x1 (judged, not
  // known). The English lookup finds bit 0x4 unset, asks Hunspell and stores 0x1 | 0x4 | 0x8 =
  // 0xD.
  const quint8 judged = turkish ? 0x1 : 0x4;
  const quint8 known = turkish ? 0x2 : 0x8;
  std::lock_guard lock(mutex_);
  if (!load_locked()) return 0.0;
  quint8 verdict = verdicts_.value(word, 0);
  if (!(verdict & judged)) {
    Hunspell& dictionary = turkish ? *turkish_ : *english_;
    if (known_.contains(word)) {
      verdict = 0xF;  // known in both languages
    } else {
      verdict |= judged;
      // toStdString() gives UTF-8, the encoding open_dictionary() insists on.
      if (dictionary.spell(word.toStdString())) verdict |= known;
    }
    // Adding the second language's verdict to a cached word does not grow the table, so a full
    // cache is emptied only for a new word.
    if (verdicts_.size() >= max_cached_words_ && !verdicts_.contains(word)) verdicts_.clear();
    verdicts_.insert(word, verdict);
  }
  return (verdict & known) ? kKnownZipf : 0.0;
}

size_t HunspellTable::known_words() const {
  std::lock_guard lock(mutex_);
  return known_.size();
}

qsizetype HunspellTable::cached_words() const {
  std::lock_guard lock(mutex_);
  return verdicts_.size();
}

}  // namespace zelo::diagnostics
