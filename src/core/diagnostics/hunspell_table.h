#pragma once
// The word-frequency table over the Turkish and English Hunspell
// dictionaries (tr_TR and en_US .aff/.dic pairs in one folder), with the
// programming word lists of known_word_list.h: a word a list holds (letter
// case ignored) is known in both languages. Without the lists the table
// works on Hunspell alone.
//
// Hunspell answers only "known" or "unknown", so a word a dictionary
// accepts scores kKnownZipf, the top of the Zipf scale, and any other word
// 0. Every threshold the settings offer (1.5 to 5.0) therefore flags
// exactly the words neither dictionary knows; 0 flags nothing; a threshold
// above kKnownZipf would flag every word. Hunspell's affix rules accept
// inflected Turkish forms ("kitaplarımızdan") and capitalised words
// ("İnsanlar"), which is why words go to it as written, never case-folded.
//
// Threads: Hunspell objects are not thread-safe, so this class is their one
// owner and every use (the load included) runs under its lock. The
// dictionaries and the word lists load once, on the first lookup or load()
// (the Turkish dictionary takes a noticeable moment, so the first spelling
// pass pays it on the diagnostics worker, never the UI thread). Verdicts are cached per word
// and language; the cache is cleared when it reaches its bound.
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>

#include "core/diagnostics/known_word_list.h"
#include "core/diagnostics/word_frequency_table.h"

class Hunspell;

namespace zelo::diagnostics {

// The folder Debian's hunspell-tr and hunspell-en-us install into.
QString default_hunspell_folder();

// True when `folder` holds both dictionaries (tr_TR.aff/.dic and
// en_US.aff/.dic). Cheap: it only looks at the files, so the settings
// guard can ask it at start.
bool hunspell_dictionaries_present(const QString& folder);

class HunspellTable final : public WordFrequencyTable {
 public:
  static constexpr double kKnownZipf = 8.0;
  static constexpr qsizetype kDefaultMaxCachedWords = 50000;

  // `word_list_folders`: where the word lists are; none given, those of the
  // npm install (default_known_word_folders), looked up at the load.
  explicit HunspellTable(QString folder = default_hunspell_folder(),
                         qsizetype max_cached_words = kDefaultMaxCachedWords,
                         std::optional<QStringList> word_list_folders = std::nullopt);
  ~HunspellTable() override;
  HunspellTable(const HunspellTable&) = delete;
  HunspellTable& operator=(const HunspellTable&) = delete;

  // Loads both dictionaries and the word lists once; true when the
  // dictionaries are loaded (the lists may be missing). A failed load (a
  // file missing or unreadable) is not retried.
  bool load();

  // kKnownZipf when the language's dictionary accepts the word, else 0
  // (also when the dictionaries cannot be loaded).
  double zipf(const QString& word, WordLanguage language) const override;

  // Words with a cached verdict.
  qsizetype cached_words() const;
  // Words of the loaded word lists (0 before the load or without lists).
  size_t known_words() const;

 private:
  bool load_locked() const;

  const QString folder_;
  const qsizetype max_cached_words_;
  const std::optional<QStringList> word_list_folders_;
  mutable std::mutex mutex_;
  mutable bool load_tried_ = false;
  mutable std::unique_ptr<Hunspell> turkish_;
  mutable std::unique_ptr<Hunspell> english_;
  mutable KnownWordList known_;
  // Per word: bit 0/1 Turkish judged/known, bit 2/3 English judged/known.
  mutable QHash<QString, quint8> verdicts_;
};

}  // namespace zelo::diagnostics
