#pragma once
// The file contents kept by one validation run: required path -> text, in
// the order the paths were entered (the order of the specification's
// required files).
#include <QHash>
#include <QString>
#include <QStringList>

namespace zelo::requirements {

class KeptFiles {
 public:
  KeptFiles() = default;
  KeptFiles(std::initializer_list<std::pair<QString, QString>> entries) {
    for (const auto& [path, text] : entries) insert(path, text);
  }

  // A path entered again keeps its place and takes the new text.
  void insert(const QString& path, const QString& text) {
    if (!_text.contains(path)) _order.append(path);
    _text.insert(path, text);
  }
  bool contains(const QString& path) const { return _text.contains(path); }
  // The text of a kept path, or nullptr.
  const QString* find(const QString& path) const {
    auto it = _text.constFind(path);
    return it == _text.constEnd() ? nullptr : &it.value();
  }
  const QStringList& paths() const { return _order; }
  qsizetype size() const { return _order.size(); }

 private:
  QStringList _order;
  QHash<QString, QString> _text;
};

}  // namespace zelo::requirements
