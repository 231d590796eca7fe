#pragma once
// Words that code comments use every day but neither Hunspell dictionary
// knows ("config", "kwargs", "stdout", "GitHub"): the plain-text word lists
// of the npm packages @cspell/dict-software-terms, @cspell/dict-python and
// @cspell/dict-companies, which the install script puts beside pyright.
//
// A list is one entry a line; "#" lines are comments, "!" lines forbidden
// words (left out), and the markers "*", "+" and "~" around an entry (parts
// of compounds, case rules) are dropped. Each entry counts as a known word
// and so do the words the spell checker would find in it ("Hewlett-Packard"
// gives "hewlett" and "packard"). Lookups ignore letter case (case folding)
// and treat the typographic apostrophe as the plain one. Lists ending in
// ".gz" are gzip files.
//
// Immutable once loaded; lookups are safe from any thread. Held as one
// sorted vector of UTF-8 strings (short ones stored inline), so the some
// twenty thousand words cost well under a megabyte.
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace zelo::diagnostics {

// The word-list folders (each package's "dict") of the npm installs of this
// build's source tree that exist; empty when none is installed.
QStringList default_known_word_folders();

// The bytes of a word-list file, gunzipped when its name ends in ".gz";
// none when it cannot be read or unpacked.
std::optional<QByteArray> read_word_list_file(const QString& path);

class KnownWordList {
 public:
  KnownWordList() = default;

  // Every ".txt" and ".txt.gz" file of the folders; a missing folder or a
  // file that cannot be read is left out (and logged).
  static KnownWordList load(const QStringList& folders);

  // Adds the entries of one list's text.
  void add_list_text(const QString& text);
  // Sorts the words added; lookups need it.
  void finish();

  bool contains(const QString& word) const;
  size_t size() const { return words_.size(); }
  bool empty() const { return words_.empty(); }
  // The files the list was read from.
  const QStringList& files() const { return files_; }

 private:
  void add_word(const QString& word);

  std::vector<std::string> words_;
  QStringList files_;
};

}  // namespace zelo::diagnostics
