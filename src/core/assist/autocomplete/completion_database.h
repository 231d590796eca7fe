#pragma once
// The built-in words the smart completion engine offers: per language
// (python, javascript, html, css, in that order) its categories in a fixed
// order, each an ordered list of items with a text, a type and a short
// description. Order matters: items enter the ranking in this order and
// ties keep it. Built once, never changed; any thread may read it.
#include <QString>
#include <QStringList>
#include <vector>

namespace zelo::assist::autocomplete {

struct CompletionDatabaseItem {
  QString text;
  QString type;
  QString description;
};

struct CompletionCategory {
  QString name;
  std::vector<CompletionDatabaseItem> items;
};

struct LanguageCompletions {
  QString language;
  std::vector<CompletionCategory> categories;
};

class CompletionDatabase {
 public:
  // The one table (240 items: python 57, javascript 53, html 56, css 74).
  static const CompletionDatabase& instance();

  // The items of a language, category by category; empty for any other
  // language ("text").
  const std::vector<CompletionDatabaseItem>& items_of(const QString& language) const;
  // python, javascript, html, css.
  const QStringList& languages() const { return languages_; }
  const std::vector<LanguageCompletions>& table() const { return table_; }

 private:
  CompletionDatabase();
  std::vector<LanguageCompletions> table_;
  // Each language's items flattened in table order, same order as table_.
  std::vector<std::vector<CompletionDatabaseItem>> flat_;
  QStringList languages_;
};

}  // namespace zelo::assist::autocomplete
